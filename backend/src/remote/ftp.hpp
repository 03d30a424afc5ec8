#pragma once

// The FTP back end: plain FTP with passive data connections and binary transfers. It keeps
// one logged-in control connection per saved connection id, probed with PWD before each reuse
// and dropped once its connection breaks, so consecutive commands share one login.
//
// Paths, names, the user name and the password go into text commands; any CR, LF or NUL in
// them is refused before anything is sent.

#include "core/runtime.hpp"
#include "platform/credentials.hpp"
#include "platform/file_stream.hpp"
#include "remote/ftp_client.hpp"
#include "remote/remote.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::ftp {

/// What the looks at one name tell.
struct Presence {
    enum class State : std::uint8_t {
        Present,
        Absent,
        Unknown,  ///< nothing proves it absent: the server refuses, empties or hides listings
        NoFolder, ///< the parent is no folder (`reply` says so)
    };
    State state = State::Unknown;
    std::string reply;
};

/// What one look at a name tells.
enum class Seen : std::uint8_t { Yes, No, Unclear };

/// The looks this server has shown, in one folder, to answer for an entry that is there. Only
/// their "no" counts towards a name's absence: "550" also means "not allowed", and some
/// servers hide names from listings or cut them short.
struct Vouched {
    bool size = false;    ///< SIZE answered 213 for a file there
    bool mlst = false;    ///< MLST answered 250 for an entry there
    bool listing = false; ///< LIST of one name sent that name's line
    bool folder = false;  ///< the folder's whole listing named an entry there
};

/// What one folder has shown on this connection.
struct FolderFacts {
    Vouched vouched;
    /// An empty file of our own was stored there to find out what its looks answer.
    bool probed = false;
    /// The server's refusal to rename that file; none when it renamed it or was not asked.
    std::optional<std::string> rename_refusal;
};

/// What the looks at one name found, kept so that no look is asked twice in one operation.
/// Codes are 0 until asked.
struct TargetLooks {
    int size = 0;
    /// CWD entered it; none until asked.
    std::optional<bool> folder;
    int mlst = 0;
    /// MLST said no, and it answered for an entry known to be in the folder.
    bool mlst_no = false;
    /// LIST of the name alone.
    std::optional<Seen> listed;
    /// The folder's whole listing was read.
    bool folder_listed = false;
};

/// One logged-in control connection of a saved connection, behind its own lock: the
/// exchanges of concurrent operations on one connection run one after the other.
class FtpClient {
public:
    FtpClient(std::string conn_id, std::unique_ptr<Session> session);

    /// Opens a new, unpooled client with `password`. Fails with auth "no password available"
    /// without one, before any traffic; otherwise as `Session::open`.
    [[nodiscard]] static remote::RemoteTask<std::shared_ptr<FtpClient>>
    connect(remote::RemoteConn conn, std::optional<std::string> password, Limits limits);

    [[nodiscard]] const std::string& conn_id() const { return m_conn_id; }
    /// The connection failed at the transport level or timed out; it is never reused.
    [[nodiscard]] bool broken() const;
    /// Closes the socket (no QUIT).
    void close();

    /// True when a PWD exchange succeeds.
    [[nodiscard]] runtime::Task<bool> is_alive();
    /// The entries of the folder `path`; child paths are "{path}/{name}" as passed in.
    [[nodiscard]] remote::RemoteTask<std::vector<remote::RemoteEntry>> list(remote::RemoteConn conn,
                                                                            std::string path);
    /// The names of the folder's entries as the server sends them; failures as list's.
    [[nodiscard]] remote::RemoteTask<std::vector<std::string>> names(std::string path);
    /// RNFR `from`, RNTO `to`, unless `to` exists already (destExists).
    [[nodiscard]] remote::RemoteTask<void> rename(std::string from, std::string to);
    /// Deletes a file (DELE), or a folder depth first with everything in it (RMD).
    [[nodiscard]] remote::RemoteTask<void> remove_recursive(std::string path,
                                                            remote::ItemKind kind);
    /// Stores one local file as "{folder}/{name}" through a temporary file of its own, renamed
    /// into place only where the target is known to be absent; refuses an existing target, and
    /// a folder that is missing or a file (notFound "{folder}: {reply}"). A temporary file that
    /// does not become the target is removed where the server allows it. Answers the target
    /// path.
    [[nodiscard]] remote::RemoteTask<std::string> upload_from(std::filesystem::path local,
                                                              std::string folder);
    /// Retrieves one remote file into the local folder through a platform::PendingFile; refuses
    /// an existing local name. Answers the local path.
    [[nodiscard]] remote::RemoteTask<std::filesystem::path>
    download_to_dir(std::string path, std::filesystem::path local_folder);

private:
    struct UploadJob;

    /// Whether `target` exists (the rule is in ftp.cpp, above its body). `known` names an
    /// entry of the same folder known to be there: the renamed entry, or an upload's own file;
    /// none where nothing is. Looks already in `looks` are not asked again. A fixed number of
    /// exchanges whatever the folder's size, except where the name alone cannot be listed.
    /// Caller holds the lock.
    [[nodiscard]] runtime::Task<Outcome<Presence>>
    look(const std::string& target, const std::optional<std::string>& known, TargetLooks& looks);
    /// The looks that can only say yes: SIZE, MLST, CWD (spared where MLST's "no" counts) and
    /// LIST of the name alone. True when one does.
    [[nodiscard]] runtime::Task<Outcome<bool>> any_says_yes(const std::string& target,
                                                            const std::optional<std::string>& known,
                                                            TargetLooks& looks);
    /// Whether SIZE or MLST said no where this server has answered it for a known entry.
    [[nodiscard]] runtime::Task<Outcome<bool>>
    direct_look_says_no(const std::string& target, const std::optional<std::string>& known,
                        TargetLooks& looks);
    /// What the folder's whole listing tells where the name alone could not: present where a
    /// line may name it; absent where the listing is whole, names a known entry and not the
    /// target, and a direct look said no (`direct_no`, or SIZE vouched by a listed file).
    [[nodiscard]] runtime::Task<Outcome<Presence>>
    look_in_folder_listing(const std::string& target, const std::optional<std::string>& known,
                           TargetLooks& looks, bool direct_no);
    /// The same for a rename that changes only the letter case of `from`: on a server that
    /// matches names ignoring case every look at the target finds the entry itself, so only
    /// the folder's whole listing can tell another entry named so.
    [[nodiscard]] runtime::Task<Outcome<Presence>> look_case_change(const std::string& from,
                                                                    const std::string& to);
    /// LIST of one name: Yes where a line may name it, No where the server answers nothing or
    /// refuses, Unclear where it sends other lines or the name would be read as patterns.
    [[nodiscard]] runtime::Task<Outcome<Seen>> list_one(const std::string& path);
    /// Whether `look` ("SIZE", "MLST" or "LIST") answers for an entry that is there, in the
    /// folder of `facts`: known already, or asked of `known`.
    [[nodiscard]] runtime::Task<Outcome<bool>> vouched(FolderFacts& facts, std::string_view look,
                                                       const std::string& folder,
                                                       const std::optional<std::string>& known);
    /// What the folder `folder` has shown on this connection.
    [[nodiscard]] FolderFacts& facts_of(const std::string& folder);
    /// Removes an upload's own temporary file; the reply when the server refused.
    [[nodiscard]] runtime::Task<std::optional<std::string>> drop_own(const std::string& temporary);

    /// The upload's steps, each with its own limits; caller holds the lock. First the target
    /// and a temporary name, before any of the file's bytes go: where the folder's looks are
    /// not known yet, an empty file of our own shows them and whether renames work there.
    [[nodiscard]] remote::RemoteTask<void> check_upload(UploadJob& job);
    /// Stores an empty file of our own under a fresh name (`job.probe`).
    [[nodiscard]] remote::RemoteTask<void> store_probe(UploadJob& job);
    /// Renames that file to `job.temporary`: whether the server renames here is known before
    /// any of the file's bytes go.
    [[nodiscard]] remote::RemoteTask<void> probe_becomes_temporary(UploadJob& job);
    /// The file's bytes into the temporary file.
    [[nodiscard]] remote::RemoteTask<void> store_upload(UploadJob& job,
                                                        std::shared_ptr<platform::FileStream> file);
    /// The target looked at again, the temporary file renamed onto it, and the server's size
    /// of it compared with the local file's.
    [[nodiscard]] remote::RemoteTask<std::string> finish_upload(UploadJob& job);

    std::string m_conn_id;
    runtime::AsyncMutex m_lock;
    std::unique_ptr<Session> m_session;
    /// By folder path; forgotten when it grows past a few hundred folders.
    std::map<std::string, FolderFacts> m_folders;
    /// The deadline of the step in progress: every exchange of a look ends by it.
    Clock::time_point m_until = Clock::time_point::max();
};

/// The open clients by connection id. The lock is held only to look up, insert or drop.
class FtpPool {
public:
    [[nodiscard]] runtime::Task<std::shared_ptr<FtpClient>> find(std::string id);
    /// Inserts or replaces the client of `id`.
    [[nodiscard]] runtime::Task<void> put(std::string id, std::shared_ptr<FtpClient> client);
    /// Drops the client of `id`, if any; operations holding it finish on it.
    [[nodiscard]] runtime::Task<void> invalidate(std::string id);
    /// Drops the client of `id` only when it is still `client`.
    [[nodiscard]] runtime::Task<void> drop(std::string id, std::shared_ptr<FtpClient> client);

private:
    runtime::AsyncMutex m_lock;
    std::unordered_map<std::string, std::shared_ptr<FtpClient>> m_clients;
};

class FtpBackend final : public remote::RemoteBackend {
public:
    /// Reads saved passwords from the desktop's credential store.
    FtpBackend();
    explicit FtpBackend(platform::CredentialStore& passwords, Limits limits = {});
    FtpBackend(const FtpBackend&) = delete;
    FtpBackend& operator=(const FtpBackend&) = delete;

    [[nodiscard]] std::string_view kind() const override { return "ftp"; }
    [[nodiscard]] remote::RemoteTask<std::optional<std::string>>
    test(remote::RemoteConn conn, std::optional<std::string> password) override;
    [[nodiscard]] remote::RemoteTask<std::vector<remote::RemoteEntry>>
    list(remote::RemoteConn conn, std::string path, fscore::Hidden hidden) override;
    [[nodiscard]] remote::RemoteTask<std::vector<std::string>> names(remote::RemoteConn conn,
                                                                     std::string path) override;
    [[nodiscard]] remote::RemoteTask<std::string> rename(remote::RemoteConn conn, std::string dir,
                                                         std::string from, std::string to) override;
    [[nodiscard]] remote::RemoteTask<std::filesystem::path>
    download(remote::RemoteConn conn, std::string path, remote::ItemKind kind,
             std::filesystem::path local_dir) override;
    [[nodiscard]] remote::RemoteTask<std::string>
    upload(remote::RemoteConn conn, std::filesystem::path local_file, std::string dir) override;
    [[nodiscard]] remote::RemoteTask<void> remove(remote::RemoteConn conn, std::string path,
                                                  remote::ItemKind kind) override;
    /// Drops the pooled client of the connection (it was edited or removed).
    [[nodiscard]] runtime::Task<void> invalidate(std::string conn_id) override;

    /// The client type of the pooled operations.
    using Client = FtpClient;

    /// The pooled client of the connection, probed with PWD; a new one (saved password) when
    /// there is none or the probe fails.
    [[nodiscard]] remote::RemoteTask<std::shared_ptr<FtpClient>>
    get_or_connect(remote::RemoteConn conn);

    /// Ends an operation on `client`: a client whose connection broke during it, failed or
    /// not, leaves the pool.
    [[nodiscard]] runtime::Task<void> release(const std::string& id,
                                              std::shared_ptr<FtpClient> client, bool failed);

    [[nodiscard]] FtpPool& pool() { return m_pool; }

private:
    platform::CredentialStore& m_passwords;
    Limits m_limits;
    FtpPool m_pool;
};

} // namespace corvane::ftp
