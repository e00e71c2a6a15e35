#include "platform/console.h"

// A terminal outlives the run: nothing to wait for.
void wait_before_the_window_closes(int status) {
  (void)status;
}
