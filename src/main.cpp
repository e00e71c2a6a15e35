// piecesplit CONTAINER: writes every piece of the container to its own file.
// The first argument is always the path; there are no options.
#include "extract.h"

int main(int argc, char** argv) {
  if (argc < 2) return exit_no_container;
  return extract_container(argv[1]);
}
