// SPDX-License-Identifier: MIT
#include "tools/output/stems_commit.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "tools/cli/console.hpp"
#include "tools/cli/status.hpp"
#include "tools/output/temp_names.hpp"

namespace {

// The folder being replaced and the fresh one beside it.
struct Exchange {
    std::string real;                 // the stems folder, resolved
    std::string fresh;                // the fresh folder, while it exists
    std::vector<std::string> linked;  // names linked into it from the old folder
    std::vector<std::string> stems;   // the stems' file names
};

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_one_of(const std::string &name, const std::vector<std::string> &names) {
    for (const std::string &n : names)
        if (n == name) return true;
    return false;
}

// Removes the given names from a folder, then the folder if it is empty.
void remove_names(const std::string &dir, const std::vector<std::string> &names) {
    for (const std::string &n : names) unlink((dir + "/" + n).c_str());
}

void drop_fresh(Exchange &x) {
    remove_names(x.fresh, x.linked);
    remove_names(x.fresh, x.stems);
    rmdir(x.fresh.c_str());
    x.fresh.clear();
}

// The names of a file's extended attributes (its ACLs among them, as
// system.posix_acl_access and system.posix_acl_default); false when they
// cannot be read.
bool attribute_names(const std::string &path, std::vector<std::string> &names) {
    names.clear();
    const ssize_t size = listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them: there are none
    std::vector<char> list(static_cast<size_t>(size) + 1, '\0');
    const ssize_t got = listxattr(path.c_str(), list.data(), list.size() - 1);
    if (got < 0) return false;
    for (size_t at = 0; at < static_cast<size_t>(got); at += names.emplace_back(list.data() + at).size() + 1) {
    }
    return true;
}

bool copy_attribute(const std::string &from, const std::string &to, const std::string &name) {
    const ssize_t size = getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::vector<char> value(static_cast<size_t>(size) + 1);
    const ssize_t got = getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    return got >= 0 && setxattr(to.c_str(), name.c_str(), value.data(), static_cast<size_t>(got), 0) == 0;
}

// The fresh folder gets exactly the old one's extended attributes and
// ACLs: its own (a default ACL it inherited from the parent) go first.
bool copy_attributes(const std::string &from, const std::string &to) {
    std::vector<std::string> wanted, had;
    if (!attribute_names(from, wanted) || !attribute_names(to, had)) return false;
    for (const std::string &name : had)
        if (!is_one_of(name, wanted) && removexattr(to.c_str(), name.c_str()) != 0) return false;
    for (const std::string &name : wanted)
        if (!copy_attribute(from, to, name)) return false;
    return true;
}

// A fresh folder beside the stems folder, with its owner, extended
// attributes and ACLs, and permissions (last: with an ACL the group bits
// are its mask, which the ACL copied has already set). False when any of
// them cannot be given to it: the folder is then not exchanged, so that it
// never loses them.
bool make_fresh(Exchange &x, const struct stat &old) {
    std::string pattern = parent_of(x.real) + "/" + temp_name_prefix() + "XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    x.fresh = pattern;
    struct stat made {};
    const bool same_owner = stat(x.fresh.c_str(), &made) == 0 && made.st_uid == old.st_uid && made.st_gid == old.st_gid;
    if ((!same_owner && chown(x.fresh.c_str(), old.st_uid, old.st_gid) != 0) || !copy_attributes(x.real, x.fresh) ||
        chmod(x.fresh.c_str(), old.st_mode & 07777) != 0 || stat(x.fresh.c_str(), &made) != 0 ||
        made.st_mode != old.st_mode || made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
        drop_fresh(x);
        return false;
    }
    return true;
}

// Hard links every entry of the old folder but the new stems (and their
// temporary names) into the fresh one. False when one cannot be linked.
bool link_others(Exchange &x, const std::vector<std::string> &skip) {
    DIR *d = opendir(x.real.c_str());
    if (!d) return false;
    bool ok = true;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || is_one_of(name, skip)) continue;
        // A subfolder cannot be linked; linkat without a flag links a
        // symbolic link itself.
        if (linkat(AT_FDCWD, (x.real + "/" + name).c_str(), AT_FDCWD, (x.fresh + "/" + name).c_str(), 0) != 0) {
            ok = false;
            break;
        }
        x.linked.push_back(name);
    }
    closedir(d);
    return ok;
}

// Whether the stems folder can be exchanged; fills in x.
bool can_exchange(const char *folder, OutputFile *const *files, int count, Exchange &x, struct stat &old) {
#ifdef RENAME_EXCHANGE
    char *real = realpath(folder, nullptr);
    if (!real) return false;
    x.real = real;
    std::free(real);
    // Every file must end up in the folder itself (a stem that is a
    // symbolic link replaces the file it points to, elsewhere).
    for (int i = 0; i < count; ++i)
        if (files[i]->direct || parent_of(output_identity(*files[i])) != x.real) return false;
    struct stat here {};
    if (x.real == "/" || stat(x.real.c_str(), &old) != 0 || stat(".", &here) != 0) return false;
    // The program's own current folder would move away from under it.
    return !(old.st_dev == here.st_dev && old.st_ino == here.st_ino);
#else
    (void)folder, (void)files, (void)count, (void)x, (void)old;
    return false;
#endif
}

// The stems one after another; each file is still replaced whole.
int rename_each(OutputFile *const *files, int count) {
    for (int i = 0; i < count; ++i)
        if (output_commit(*files[i]) != STATUS_OK) return STATUS_SONG_OR_FILE;
    return STATUS_OK;
}

bool same_entry(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The old folder's remains, now under the fresh name: the old stems go, and
// the names that are the same files in the new folder; anything else (a
// file made or replaced meanwhile) stays, and is named.
void clean_old(Exchange &x) {
    const std::string old = x.fresh;
    for (const std::string &n : x.linked)
        if (same_entry(old + "/" + n, x.real + "/" + n)) unlink((old + "/" + n).c_str());
    remove_names(old, x.stems);
    rmdir(old.c_str());
    x.fresh.clear();
    if (access(old.c_str(), F_OK) == 0)
        report_error("kept %s: files appeared in %s while the stems were put in place", old.c_str(), x.real.c_str());
}

}  // namespace

std::string stem_file_name(int channel) {
    char name[32];
    std::snprintf(name, sizeof name, "channel%02d.wav", channel);
    return name;
}

bool is_stem_name(const std::string &name) {
    if (name == MIX_FILE_NAME) return true;
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if (name == stem_file_name(j)) return true;
    return false;
}

int commit_stems(const char *folder, OutputFile *const *files, int count) {
    Exchange x;
    struct stat old {};
    if (!can_exchange(folder, files, count, x, old)) return rename_each(files, count);
    std::vector<std::string> skip;
    for (int i = 0; i < count; ++i) {
        x.stems.push_back(base_name(files[i]->final_path));
        skip.push_back(x.stems.back());
        if (files[i]->temp_path[0] != '\0') skip.push_back(base_name(files[i]->temp_path));
    }
    if (!make_fresh(x, old)) return rename_each(files, count);
    if (!link_others(x, skip)) {
        drop_fresh(x);
        return rename_each(files, count);
    }
    for (int i = 0; i < count; ++i) {
        if (output_commit_as(*files[i], (x.fresh + "/" + x.stems[static_cast<size_t>(i)]).c_str()) != STATUS_OK) {
            drop_fresh(x);
            return STATUS_SONG_OR_FILE;
        }
    }
#ifdef RENAME_EXCHANGE
    if (renameat2(AT_FDCWD, x.fresh.c_str(), AT_FDCWD, x.real.c_str(), RENAME_EXCHANGE) == 0) {
        clean_old(x);
        return STATUS_OK;
    }
#endif
    // No exchange after all: the new files go over one by one.
    for (const std::string &name : x.stems) {
        if (rename((x.fresh + "/" + name).c_str(), (x.real + "/" + name).c_str()) != 0) {
            report_error("cannot write %s/%s: %s", folder, name.c_str(), std::strerror(errno));
            drop_fresh(x);
            return STATUS_SONG_OR_FILE;
        }
    }
    drop_fresh(x);
    return STATUS_OK;
}
