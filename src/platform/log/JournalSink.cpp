// SPDX-License-Identifier: GPL-3.0-or-later
// The systemd journal backend. Each record becomes one journal entry with the
// message, the priority of its level (`journalctl -p warning` shows the
// failures), our syslog identifier and the subsystem and category
// as fields of their own, so `journalctl THRUMMER_CATEGORY=engine` finds them.

// The location fields that sd_journal_send adds by default would all name this
// file; they tell the reader nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION

#include <systemd/sd-journal.h>

#include "platform/log/Log.h"

namespace logging {

namespace {

class JournalSink final : public Sink {
 public:
  void write(const Record& record) override {
    // Without a journal socket (containers, CI) the call fails with an error
    // code; a log line is never worth failing for, so the result is ignored.
    (void)sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d",
                          journalPriority(record.level), "SYSLOG_IDENTIFIER=thrummer",
                          "THRUMMER_SUBSYSTEM=%s", record.subsystem.c_str(), "THRUMMER_CATEGORY=%s",
                          record.category.c_str(), nullptr);
  }
};

}  // namespace

std::shared_ptr<Sink> makeJournalSink() {
  return std::make_shared<JournalSink>();
}

}  // namespace logging
