#pragma once
// What a file was when it was looked at (identity, size, times), and whether another program
// is still writing it. A photo that another program is copying or saving is neither offered
// nor replaced: a writer checks, just before it replaces a file, that the file is still the one
// it read and that nobody has it open for writing.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_id.h"

namespace base {

struct FileVersion {
  FileId id;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;  // moves with every write, rename or change of times
};

// The version of what `path` names, links followed; nullopt when it cannot be reached or is
// not a regular file.
std::optional<FileVersion> VersionOf(const std::string& path);
// The version a stat result describes.
FileVersion VersionOfStat(const struct stat& st);
// Same file with the same size and modification time: what a writer read is still there.
bool SameVersion(const FileVersion& a, const FileVersion& b);

// The rule for "still being written": a file is whole when no process has it open for
// writing, however long its writer pauses or whatever it does to the file's times. The kernel
// says so through a read lease: one cannot be taken while anybody has the file open for
// writing, and a program that opens it for writing while we hold one breaks it (its open waits
// until we let go). Closing a written file or renaming one in wakes the Master watch, so a
// photo is listed the moment it is whole.
//
// Where a lease cannot be taken on a local disk (a file owned by another user), the folder
// watch knows (WriteWatch): a file modified and not closed since is being written, one seen
// closed with nothing since and held open by no program we cannot look into is whole. What the
// watch cannot tell (a file it has not seen finished, a folder it could not watch, a file held
// open by another account's program, what an overflow lost) is not whole until it can: never a
// guess from the file's times. Only network and FUSE file systems (NFS, SMB, sshfs), where
// writers on other computers reach no watch, fall back to SettledByLooks, which catches a
// writer that pauses less than kSettleLook.
enum class Writers {
  none,     // nobody has the file open for writing
  writing,  // somebody does
  unknown,  // neither a lease nor the watch can tell (see ReadLease::LooksDecide)
};

// A read lease on one file, held until destruction, or what the folder watch says of it where
// no lease can be had. The file is opened for reading without blocking, links followed,
// regular files only.
class ReadLease {
 public:
  explicit ReadLease(const std::string& path);
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;

  // The file's version when the lease was asked for; nullopt when the path names no regular
  // file.
  const std::optional<FileVersion>& Version() const { return version_; }
  // Whether anybody had the file open for writing when the lease was asked for.
  Writers WritersThen() const { return writers_; }
  // Writers are unknown because the file lies where no watch sees them (network and FUSE
  // folders): looks decide there. False where the watch simply has seen nothing of the file
  // since it began: a listing may go by looks, a replacement may not.
  bool LooksDecide() const { return writers_ == Writers::unknown && !watched_; }
  // A program opened the file for writing since the lease was taken, or, without a lease, the
  // watch saw anything happen to it since (always false when writers were unknown).
  bool WriterCame() const;
  // The file held is still as it was when the lease was taken, and no writer came: what was
  // read from it meanwhile is whole.
  bool StillAsTaken() const;
  // A read lease is held (else the watch, or nothing, told the writers).
  bool Leased() const { return leased_; }

 private:
  void AskTheWatch();

  std::string path_;
  int fd_ = -1;
  std::optional<FileVersion> version_;
  Writers writers_ = Writers::unknown;
  bool leased_ = false;
  bool watched_ = false;
  std::uint64_t watchEvents_ = 0;
};

// Tests: every lease is refused as on a file of another owner (true), as an ordinary account
// meets it; the watch is asked instead.
void RefuseLeasesForTesting(bool refuse);

// The fallback where leases are not available: a file whose status changed less than
// kFreshWindow ago is looked at again after kSettleLook, and any change between the two looks
// (size, times, identity) means a program is still writing it.
inline constexpr std::chrono::seconds kFreshWindow{2};
inline constexpr std::chrono::milliseconds kSettleLook{600};
bool ChangedRecently(const FileVersion& v);
// For each path and the version first seen of it (nullopt: not looked at), that version when
// it stays the same across the two looks, else nullopt. At most one pause for all of them.
std::vector<std::optional<FileVersion>> SettledByLooks(
    std::span<const std::string> paths, std::vector<std::optional<FileVersion>> seen);

// For each path, its version when it is whole, else nullopt (still being written, gone, not a
// regular file). No pause unless some file lies where leases are not available.
std::vector<std::optional<FileVersion>> WholeVersions(std::span<const std::string> paths);
std::optional<FileVersion> WholeVersion(const std::string& path);

inline constexpr std::string_view kErrStillWriting =
    "la foto \xC3\xA8 ancora in scrittura da un altro programma, riprova tra poco";
inline constexpr std::string_view kErrWholeNotKnown =
    "la foto \xC3\xA8 di un altro utente e Korvane non sa ancora se chi la scrive ha finito "
    "(la usa un altro programma, o non l'ha vista chiudere): riprova quando l'avr\xC3\xA0 "
    "finita";
// Why the file at `path`, found not whole, is so: being written, or not known to be whole.
std::string_view NotWholeText(const std::string& path);

}  // namespace base
