// The rules for names that are not byte for byte a piece's name and may
// still stand for one, or be taken in another order: what a file system
// that compares names loosely (case folded, Unicode forms, NFKC) may take
// for a piece's name, and which orders a listing of names gives. Text
// only, like the piece namer (piece_path.h).
// (container/ includes nothing but the standard library and container/.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "container/piece_path.h"

// Whether the piece names of `parts` are names a file system comparing
// loosely takes as they are: printable ASCII, none of the characters
// Windows keeps out of names (the 8.3 short names and stream names are made
// of those), and no dot or space at the end, which Windows and FAT drop.
bool plain_names(const PathParts& parts);

// Whether UTF-8 text has a character that may fold into ASCII or into
// nothing (U+212A KELVIN SIGN into "k", U+00DF into "ss", the fullwidth
// forms under NFKC, U+200B into nothing); bytes that are no UTF-8 may. The
// letters of the scripts names are mostly written in never do.
bool may_fold_into_ascii(std::string_view text);

// Whether a name that is not all ASCII may stand for a piece's name on a
// file system that compares loosely: what lies between its ASCII `head`
// and `tail` may fold into any ASCII text or none, so the head and the
// tail, case folded, must only fit the start and the end of some piece name
// of `folded` (folded_ascii_case), for some count of digits.
bool may_stand_for_piece(const PathParts& folded, std::string_view head, std::string_view tail);

// The number of the piece a name may stand for, where its ASCII `tail`
// holds "_", the digits and the extension of `folded` (case folded): 0
// where it does not.
int number_in_tail(const PathParts& folded, std::string_view tail);

// A name as a file system that compares names loosely tells it from
// others: each character of the Basic Multilingual Plane in UTF-8 turned
// into one of its class under simple uppercase mapping (the upcase table of
// NTFS, exFAT and Windows) and simple case folding, so that names such a
// file system takes as one fold alike (é and É; ς, σ and Σ), and a few more
// (U+212A KELVIN SIGN with k; ß with U+1E9E), which leans to taking them as
// one. Text that is not UTF-8 has its ASCII letters folded alone.
std::string folded_name(std::string_view text);

// Whether names stand in an order a listing of them gives: by their bytes,
// by the locale's collation, or by letters and digits alone, case folded, as
// most locales' collations weigh them first (where the C library cannot load
// the locale the shell sorted with, as a static one cannot).
bool sorted_as_a_listing(const std::vector<std::string>& names);
