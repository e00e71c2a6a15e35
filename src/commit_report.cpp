/*
 * Turns the result of putting a new container in place into messages and an exit status.
 * report_commit splits on the outcome: a container in place goes on to checks of what it lacks,
 * which may still end in exit_done, while every other outcome gets one refusal and exit_fault.
 * end_if_interrupted reads the same Commit, but acts only when an interrupt is pending. Nothing
 * here changes files or keeps state between calls.
 */
#include "commit_report.h"

#include <string>

#include "exit_status.h"
#include "platform/ending.h"
#include "platform/system_text.h"
#include "report.h"

namespace {

// What kept the new container out of place, in the refusal's words.
void report_not_in_place(const char* container, const Commit& commit) {
  const std::string error_text = system_error_text(commit.error);
  // The switch has no default, and each case returns by itself. The in_place case is silent
  // because report_commit sends that outcome to report_in_place instead.
  switch (commit.outcome) {
    case CommitOutcome::in_place:
      return;
    case CommitOutcome::failed:
      report(container, "cannot put the new container in place: %s", error_text.c_str());
      return;
    case CommitOutcome::owner_not_kept:
      report(container, "cannot keep its owner and group (%s): it is left as it is",
             error_text.c_str());
      return;
    case CommitOutcome::mode_not_kept:
      report(container, "cannot keep its permission bits (%s): it is left as it is",
             error_text.c_str());
      return;
    case CommitOutcome::attribute_not_kept:
      // The escaped name is a temporary string that lives until the end of this statement, so its
      // c_str() holds for the whole call.
      report(container, "cannot keep its attribute %s (%s): it is left as it is",
             escape_for_message(commit.attribute.c_str()).c_str(), error_text.c_str());
      return;
    case CommitOutcome::attribute_list_unread:
      report(container, "cannot list its extended attributes to keep them: %s: it is left as it is",
             error_text.c_str());
      return;
    case CommitOutcome::read_back_differs:
      report(container, "the file system did not keep what was written: it is left as it is");
      return;
    case CommitOutcome::changed:
      report_changed(container);
      return;
    case CommitOutcome::appeared:
      report(container, "a file appeared there while the pack was made: it is left as it is");
      return;
    case CommitOutcome::kept_apart:
      report(container,
             "the old container is gone and the new one cannot be put in its place (%s): it is "
             "kept as '%s'",
             error_text.c_str(), escape_for_message(commit.temporary.c_str()).c_str());
      return;
  }
}

// What a container in place did not get: its time (status 2), a sync of
// its directory (a warning where it cannot be opened, status 2 where the
// sync fails). Returns the status.
int report_in_place(const char* container, const Commit& commit) {
  int status = exit_done;
  // The four checks are independent, not alternatives: with both time_error and
  // directory_sync_error set, two messages are printed and the status is exit_fault once. None of
  // them resets a status set earlier.
  if (commit.time_error != 0) {
    report(container, "cannot set time: %s: the new container is in place",
           system_error_text(commit.time_error).c_str());
    status = exit_fault;
  }
  // A directory the user may write but not read (mode 333): the container
  // is whole and synced, only its rename may not survive a crash.
  if (commit.directory_open_error != 0) {
    // A warning leaves the status alone, so this by itself still returns exit_done. Unlike report,
    // warn is not handed the container separately, so the path is escaped and quoted in the
    // message here.
    warn(
        "'%s': the new container is in place, but may not survive a crash: its directory "
        "cannot be opened to be synced: %s",
        escape_for_message(container).c_str(),
        system_error_text(commit.directory_open_error).c_str());
  }
  if (commit.half_way_error != 0) {
    warn(
        "'%s': the new container is in place, but without the old one's security, streams "
        "and creation time: the replace failed half way (%s)",
        escape_for_message(container).c_str(), system_error_text(commit.half_way_error).c_str());
  }
  if (commit.directory_sync_error != 0) {
    report(container,
           "the new container is in place, but may not survive a crash: its directory "
           "cannot be synced: %s",
           system_error_text(commit.directory_sync_error).c_str());
    status = exit_fault;
  }
  return status;
}

}  // namespace

void report_changed(const char* container) {
  report(container, "the file there changed while the pack was made: it is left as it is");
}

int report_commit(const char* container, const Commit& commit) {
  if (commit.outcome == CommitOutcome::in_place) return report_in_place(container, commit);
  report_not_in_place(container, commit);
  return exit_fault;
}

void end_if_interrupted(const char* container, const Commit& commit) {
  if (!interrupted()) return;
  // With kept_apart neither wording would be true: the old container is gone and the new one is
  // not in its place. The run then ends without this message.
  if (commit.outcome != CommitOutcome::kept_apart) {
    report(container, "interrupted: %s",
           commit.outcome == CommitOutcome::in_place ? "the new container is in place"
                                                     : "the old container is as it was");
  }
  end_interrupted();
}
