// Test double for the console and the sound: scripted input, captured output.
#pragma once

#include <string>
#include <vector>

// The bytes that read_key and read_line will consume, in order, as a user would type them.
// When they run out, the next read ends the process with status 1, as the real console does at
// the end of input.
void set_fake_input(const std::string& bytes);

// Everything printed so far, what still waits in the output buffer included; a clear_screen
// shows as the byte '\f'. In a script run the failure messages are not in it: the transcript
// holds them between "<failure>" and "</failure>".
const std::string& fake_output();
void clear_fake_output();

// Also append every output byte to this file as it leaves the output buffer, which happens
// where the real console's does (key wait, line read, screen clear, sound, failure message in a
// script run, end, flush_output_if_due), so that a test can read what a process showed, and in
// which order, before it ended inside EXPECT_EXIT. Another path, or an empty one, which stops
// it, first sends the output buffer to the transcript as the end of the process would.
void set_fake_transcript(const std::string& path);

// Appends text to the transcript alone, not to fake_output: events that print nothing, such as
// the completion sound.
void fake_transcript_write(const char* text);

// How often play_completion_sound was called; it is also written to the transcript as "<sound>".
int fake_sound_plays();

// Runs action at every flush_output_if_due, which long work calls between its pieces: a test
// can change a file while a rebuild is in the middle of copying it. Null stops it.
void set_fake_work_action(void (*action)());

// The progress calls of the copies since clear_fake_copy_progress, a line each: "begin TOTAL",
// "done BYTES", "end".
const std::string& fake_copy_progress();
void clear_fake_copy_progress();

// The files an interrupt would remove now, in the order they were given.
const std::vector<std::string>& fake_armed_removals();
// The files set aside that an interrupt would put back now: "ASIDE > NAME" each.
const std::vector<std::string>& fake_armed_restorals();
