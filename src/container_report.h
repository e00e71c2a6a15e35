// What piecesplit and piecelist say about a container they cannot use
// whole, in the same words, so that a listing is a true dry run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/container_header.h"
#include "platform/files.h"

// Reports a container that cannot be opened (errno `error`: EISDIR for a
// directory, ENODEV for a device or socket) and returns the exit status for it.
int refuse_container(const char* path, int error);

// Reports a container path whose piece names would not fit: piece `number`
// would be too long, or (0) the path was too long to be split whole.
void report_path_too_long(const char* path, int number);

// Reports more pieces than a container can hold.
void report_too_many_pieces(const char* path);

// Reports a header that cannot be used (nothing has been created yet) and
// returns the exit status for it.
int refuse_header(const char* path, const ContainerHeader& header, bool path_shortened);

// Reports piece `number`, of which only `got` of `size` bytes were there:
// the container ended inside it, or failed to read (errno `error`; `left`,
// if not empty, says what is left of the piece's file).
void report_short_piece(const char* path, int number, std::size_t got, std::size_t size,
                        bool read_failed, int error, const std::string& left = std::string());

// Why a piece count with its top bit set (`count` as unsigned) is none, in
// the words of all three tools.
std::string negative_count_reason(std::uint16_t count);

// What piecesplit says of a piece whose file cannot be opened (`error` the
// errno of a failed open; `refused`: the container itself), and its dry run
// of the same piece, in one wording; returns whether the piece is skipped,
// that is, reported.
bool report_piece_opening(const char* piece_path, WriteOpening opening, int error);

// How piecesplit's open of a piece would come out on what is at its path.
WriteOpening opening_at(const PathLook& look, const FileId& container);

// The same of a path that is no regular file, and of a piece that is the
// container itself.
void report_not_regular(const char* path);
void report_is_container(const char* path);
