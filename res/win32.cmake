# Windows: the completion sound and the icon become resources of the executable.
if(WIN32)
    enable_language(RC)
    # The files named in the script are found beside it; a change to either rebuilds it.
    add_library(tessalune_res_win32 OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/tessalune.rc)
    target_include_directories(tessalune_res_win32 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tessalune.rc PROPERTIES
        OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/finish.wav;${CMAKE_CURRENT_SOURCE_DIR}/tessalune.ico")
    # A resource object defines no symbol, so a linker would never take it out of a static
    # library: it goes straight into every executable that links the sound, and only there.
    target_sources(tessalune_res INTERFACE
        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:tessalune_res_win32>>)
endif()
