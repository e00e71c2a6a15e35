// Checks on files the run has opened, answered by the operating system.
#pragma once

#include <cstdio>

// True when the stream was opened on a directory; some systems let fopen
// open one for reading, and a directory is no container.
bool is_directory(std::FILE* stream);
