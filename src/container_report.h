// What the tools say about a container they cannot use whole and about the
// pieces' paths, in one wording: piecesplit's and its dry run's (piecelist)
// the same, so that a listing is a true dry run, and a damaged header in
// the same words in piecepack's refusal to replace it.
#pragma once

#include <cstddef>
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
int refuse_header(const char* path, const HeaderFields& header, bool path_shortened);

// Why a header is damaged (a count or a size with its top bit set, bytes
// that end inside it, a data region short or followed by more), in the
// words of all three tools.
std::string damaged_header_reason(const HeaderFields& header);

// Why a file is not wholly a container, in piecepack's refusal to replace
// it: a header cut short is told as such, without where.
std::string not_a_container_reason(const HeaderFields& check);

// Reports piece `number`, of which only `got` of `size` bytes were there:
// the container ended inside it, or failed to read (errno `error`; `left`,
// if not empty, says what is left of the piece's file).
void report_short_piece(const char* path, int number, std::size_t got, std::size_t size,
                        bool read_failed, int error, const std::string& left = std::string());

// What piecesplit says of a piece whose file cannot be opened (`error` the
// errno of a failed open; `refused`: the container itself), and its dry run
// of the same piece, in one wording; returns whether the piece is skipped,
// that is, reported.
bool report_piece_opening(const char* piece_path, WriteOpening opening, int error);

// Why a piece whose name is a symbolic link that leads to no file is not
// created, in both tools' words.
extern const char* const leads_to_no_file;

// What piecesplit says of a piece whose name leads to the file piece
// `earlier` was written to and cannot be given a file of its own (errno
// `error`): the name is left holding that piece's bytes; its dry run the same.
void report_file_of_earlier_piece(const char* piece_path, int error, int earlier);

// How piecesplit's open of a piece would come out on what is at its path.
WriteOpening opening_at(const PathLook& look, const FileId& container);

// The same of a path that is no regular file, and of a piece that is the
// container itself.
void report_not_regular(const char* path);
void report_is_container(const char* path);
