@echo off
rem What a build script does in a Command Prompt: dump, replace a file, rebuild.
rem     round_trip.cmd TESSALUNE_EXE FOLDER REPLACEMENT
rem FOLDER holds SAMPLE.ISO; REPLACEMENT becomes its SYSTEM.CNF. The exit status names the step
rem that failed. (wine's cmd runs the command behind "||" whatever the status, so "if errorlevel".)
"%~1" dump "%~2\SAMPLE.ISO"
if errorlevel 1 exit /b 11
copy /y "%~3" "%~2\@SAMPLE.ISO\SYSTEM.CNF" >nul
if errorlevel 1 exit /b 12
"%~1" rebuild "%~2\sample"
if errorlevel 1 exit /b 13
