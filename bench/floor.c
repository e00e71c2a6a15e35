/* The system-call floor for splitting a container: a bare loop of open,
 * write, set-time and close per piece, the container read in 256 KiB
 * blocks, names made from a counter.
 *   floor CONTAINER PIECES SIZE [MODE]
 * MODE "create" (the default) creates or empties each piece (O_TRUNC);
 * "inplace" opens existing pieces without emptying them and overwrites
 * them, as a re-run over pieces of the same size needs; "list" writes
 * nothing and only looks whether each piece's path exists (one stat per
 * piece), the floor of a listing that reads the container through and
 * looks up every piece; "scan" reads the header alone and the container's
 * directory once, and stats only the piece names found in it, the floor
 * of a listing that takes the data region's length from the file's size
 * and reads the directory. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char block[256 * 1024];
static unsigned char present[32769]; /* "scan": piece numbers whose name is in the directory */

/* Marks the numbers of the names CONTAINER_NN in the container's directory. */
static int scan_directory(const char* container) {
  const char* slash = strrchr(container, '/');
  char directory[4096] = ".";
  if (slash != NULL) snprintf(directory, sizeof directory, "%.*s", (int)(slash - container), container);
  const char* base = slash != NULL ? slash + 1 : container;
  const size_t length = strlen(base);
  DIR* listing = opendir(directory);
  if (listing == NULL) return 1;
  for (const struct dirent* entry; (entry = readdir(listing)) != NULL;) {
    if (strncmp(entry->d_name, base, length) != 0 || entry->d_name[length] != '_') continue;
    const int number = atoi(entry->d_name + length + 1);
    if (number > 0 && number <= 32768) present[number] = 1;
  }
  closedir(listing);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  const int pieces = atoi(argv[2]);
  const size_t size = (size_t)atol(argv[3]);
  const int in_place = argc > 4 && strcmp(argv[4], "inplace") == 0;
  const int scan = argc > 4 && strcmp(argv[4], "scan") == 0;
  const int list = scan || (argc > 4 && strcmp(argv[4], "list") == 0);
  const int flags = in_place ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
  const int in = open(argv[1], O_RDONLY);
  struct stat status;
  if (in < 0 || fstat(in, &status) != 0) return 1;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec & ~1L, 0}};
  if (scan) { /* the header alone, in one read */
    if (read(in, block, 2 + 2 * (size_t)pieces) <= 0) return 1;
  } else if (lseek(in, 2 + 2 * (off_t)pieces, SEEK_SET) < 0) {
    return 1; /* skip the header */
  }
  if (scan && scan_directory(argv[1]) != 0) return 1;
  size_t start = 0;
  size_t end = 0;
  for (int i = 1; i <= pieces; ++i) {
    if (!scan && end - start < size) { /* refill, keeping what is left */
      memmove(block, block + start, end - start);
      end -= start;
      start = 0;
      const ssize_t got = read(in, block + end, sizeof block - end);
      if (got <= 0) return 1;
      end += (size_t)got;
    }
    char name[64];
    snprintf(name, sizeof name, "%s_%02d", argv[1], i);
    if (list) {
      struct stat piece;
      start += size;
      if (scan && !present[i]) continue;
      if (stat(name, &piece) == 0) return 2;
      continue;
    }
    const int out = open(name, flags, 0666);
    if (out < 0) return 2;
    if (size > 0 && write(out, block + start, size) != (ssize_t)size) return 2;
    start += size;
    futimens(out, times);
    close(out);
  }
  return 0;
}
