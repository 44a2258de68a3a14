// How a running vornel-sim makes its pseudo-terminal choosable in the port list.
//
// One file per simulator in AnnounceDir(), named after the port name it offers
// ("SIM1"), holding one line: "<pty path> <pid>\n". The reader keeps only files whose
// path is a /dev/pts/N that exists and whose process is alive.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace vornel {

struct Announcement {
  std::string name;     // shown in the port list
  std::string ptyPath;  // /dev/pts/N
  pid_t pid = 0;
};

// A name a simulator may be listed under: up to 32 letters, digits, '-', '_' or '.', not
// starting with '.', so that it is a plain file in the folder.
bool IsAnnouncementName(std::string_view name);

// $VORNEL_ANNOUNCE_DIR when set (tests), else $XDG_RUNTIME_DIR/vornel, else
// /tmp/vornel-<uid>.
std::string AnnounceDir();

// The folder a setting names: the setting itself, or AnnounceDir() when it is empty.
std::string AnnounceDirOf(const std::string& setting);

// Creates the folder (mode 0700) and picks the first free name "SIM<n>", n from 1,
// unless `name` is given. A name whose simulator is gone is free. Returns the name used,
// or "" on failure with errno saying why (EEXIST: a live simulator holds the name).
std::string Announce(const std::string& dir, const std::string& ptyPath,
                     const std::string& name = {});
void Withdraw(const std::string& dir, const std::string& name);

// Live announcements only; stale files are ignored; Announce() reuses their names.
std::vector<Announcement> ReadAnnouncements(const std::string& dir);

}  // namespace vornel
