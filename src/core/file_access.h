#pragma once

// Who may do what with a new file that takes another's place: the owner, the group, the
// permission bits and the access ACL of the file it replaces, as far as the process may give
// them and the file system keeps them. Never the setuid, setgid or sticky bit.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The permission bits that an ordinary create gives a new file: 0666 less the process's file
// mode creation mask.
mode_t NewFileMode();

// Gives the file open as `fd` the permission bits `mode`, as far as its file system keeps them:
// one that keeps no modes (FAT) is accepted where what it gives lets nobody in further than
// `mode` would. Returns 0, or the errno of the failure.
int SetMode(int fd, mode_t mode);

// Gives the file open as `fd` what the file `existing` (whose status is `existingStatus`)
// grants: owner and group where the process may (as root), the permission bits, the access ACL.
// Where the group cannot be kept, the group gets no more than others have, and no ACL, whose
// entries speak of the old group. Returns 0, or the errno of what failed.
int GiveAccessOf(int fd, const struct stat& existingStatus, const std::string& existing);
