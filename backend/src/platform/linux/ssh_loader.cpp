// libssh, opened on the first SSH session or key instead of at start: with OpenSSL and Kerberos
// behind it, it was the costliest library of the loopback face's start.
#include "platform/linux/library_loader.hpp"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace {

namespace loader = corvane::platform::loader;

// The runtime name with its ABI number, which has to fit the headers included above: the table's
// calls use their declarations.
constexpr const char* soname = "libssh.so.4";

// The list is expanded twice, once into the table's fields and once into the lookups that fill
// them, so the two cannot drift apart. A new function needs an entry here and a forwarder in the
// extern "C" block; a forwarder without an entry does not compile, because the table lacks that
// member.
#define CORVANE_SSH_FUNCTIONS(X)                                                                   \
    X(sftp_async_read)                                                                             \
    X(sftp_async_read_begin)                                                                       \
    X(sftp_attributes_free)                                                                        \
    X(sftp_close)                                                                                  \
    X(sftp_closedir)                                                                               \
    X(sftp_dir_eof)                                                                                \
    X(sftp_free)                                                                                   \
    X(sftp_get_error)                                                                              \
    X(sftp_init)                                                                                   \
    X(sftp_lstat)                                                                                  \
    X(sftp_new_channel)                                                                            \
    X(sftp_open)                                                                                   \
    X(sftp_opendir)                                                                                \
    X(sftp_readdir)                                                                                \
    X(sftp_rename)                                                                                 \
    X(sftp_rmdir)                                                                                  \
    X(sftp_seek64)                                                                                 \
    X(sftp_stat)                                                                                   \
    X(sftp_unlink)                                                                                 \
    X(ssh_channel_free)                                                                            \
    X(ssh_channel_is_closed)                                                                       \
    X(ssh_channel_is_eof)                                                                          \
    X(ssh_channel_new)                                                                             \
    X(ssh_channel_open_session)                                                                    \
    X(ssh_channel_read)                                                                            \
    X(ssh_channel_request_subsystem)                                                               \
    X(ssh_channel_write)                                                                           \
    X(ssh_clean_pubkey_hash)                                                                       \
    X(ssh_connect)                                                                                 \
    X(ssh_disconnect)                                                                              \
    X(ssh_free)                                                                                    \
    X(ssh_get_error)                                                                               \
    X(ssh_get_fd)                                                                                  \
    X(ssh_get_publickey_hash)                                                                      \
    X(ssh_get_server_publickey)                                                                    \
    X(ssh_is_connected)                                                                            \
    X(ssh_key_free)                                                                                \
    X(ssh_key_type)                                                                                \
    X(ssh_new)                                                                                     \
    X(ssh_options_set)                                                                             \
    X(ssh_pki_import_privkey_base64)                                                               \
    X(ssh_session_set_disconnect_message)                                                          \
    X(ssh_string_data)                                                                             \
    X(ssh_string_len)                                                                              \
    X(ssh_userauth_kbdint)                                                                         \
    X(ssh_userauth_kbdint_getnprompts)                                                             \
    X(ssh_userauth_kbdint_getprompt)                                                               \
    X(ssh_userauth_kbdint_setanswer)                                                               \
    X(ssh_userauth_list)                                                                           \
    X(ssh_userauth_none)                                                                           \
    X(ssh_userauth_password)                                                                       \
    X(ssh_userauth_publickey)

// Fields bear the names of the functions they stand for, so t->ssh_new() calls into the library
// while a bare ssh_new() calls the forwarder below.
struct Ssh {
    CORVANE_SSH_FUNCTIONS(CORVANE_LOADER_FIELD)
};

// The local static is set once, even if threads arrive together, and holds for the life of the
// process. That includes a null result: a failed load is not tried again, and later calls see the
// same null.
const Ssh* ssh() {
    static const auto* const table = loader::load<Ssh>(
        soname, [](loader::Binder& bind, Ssh& t) { CORVANE_SSH_FUNCTIONS(CORVANE_LOADER_BIND) });
    return table;
}

// Everything but the two entry points takes an object only the loaded library hands out.
const Ssh& in_use() {
    // Hands out a reference, so the forwarders built on it have no failure path of their own. A
    // caller that can meet a missing library has to test ssh() itself, as the two entry points do.
    return loader::in_use(ssh(), soname);
}

} // namespace

extern "C" {

// ---- Entry points: a failure the caller already handles when the library is missing ---------

ssh_session ssh_new() {
    // Often the call that triggers the load. Null is also what libssh gives when it cannot create
    // a session, so one check in the caller covers both.
    const Ssh* t = ssh();
    return t != nullptr ? t->ssh_new() : nullptr;
}

// A key can be read before any session exists, so this call must cope with a missing library as
// well. In that case *pkey is not written: it keeps the caller's value, which should be null if
// ssh_key_free is to run on it afterwards.
int ssh_pki_import_privkey_base64(const char* b64_key, const char* passphrase,
                                  ssh_auth_callback auth_fn, void* auth_data, ssh_key* pkey) {
    const Ssh* t = ssh();
    // SSH_ERROR is a constant from the header and needs no library.
    return t != nullptr
               ? t->ssh_pki_import_privkey_base64(b64_key, passphrase, auth_fn, auth_data, pkey)
               : SSH_ERROR;
}

// ---- Releases, which may see a null object without the library -------------------------------

void ssh_free(ssh_session session) {
    // Cleanup after a failed ssh_new may arrive here with null. Without this test it would reach
    // in_use() with no library loaded.
    if (session != nullptr) {
        in_use().ssh_free(session);
    }
}

void ssh_key_free(ssh_key key) {
    // Covers a key variable that started as null and was left so by a failed import.
    if (key != nullptr) {
        in_use().ssh_key_free(key);
    }
}

void ssh_clean_pubkey_hash(unsigned char** hash) {
    // Two nulls are possible: no slot, or a slot that holds no hash. The slot's address is passed
    // on, not the buffer, so the library can clear the caller's pointer.
    if (hash != nullptr && *hash != nullptr) {
        in_use().ssh_clean_pubkey_hash(hash);
    }
}

void ssh_channel_free(ssh_channel channel) {
    // A channel belongs to its session, so free it before ssh_free takes that session down.
    if (channel != nullptr) {
        in_use().ssh_channel_free(channel);
    }
}

void sftp_free(sftp_session sftp) {
    // Also frees the channel given to sftp_new_channel, which the caller must then not free a
    // second time.
    if (sftp != nullptr) {
        in_use().sftp_free(sftp);
    }
}

void sftp_attributes_free(sftp_attributes file) {
    // Takes the results of sftp_stat, sftp_lstat and sftp_readdir, which are null on failure.
    if (file != nullptr) {
        in_use().sftp_attributes_free(file);
    }
}

// ---- The rest ------------------------------------------------------------------------------

int sftp_async_read(sftp_file file, void* data, uint32_t len, uint32_t id) {
    // `id` must be one returned by sftp_async_read_begin on the same file; it matches the reply to
    // its request.
    return in_use().sftp_async_read(file, data, len, id);
}
int sftp_async_read_begin(sftp_file file, uint32_t len) {
    // Moves the file's offset on by `len` at once, so several requests can be under way before the
    // first is read. Two calls with 1000 from offset 0 ask for bytes 0 to 999 and 1000 to 1999.
    return in_use().sftp_async_read_begin(file, len);
}
int sftp_close(sftp_file file) {
    // Unlike the releases above, this has no null test: the handle must come from a successful
    // sftp_open.
    return in_use().sftp_close(file);
}
int sftp_closedir(sftp_dir dir) {
    return in_use().sftp_closedir(dir);
}
int sftp_dir_eof(sftp_dir dir) {
    // sftp_readdir returns null both at the end and on an error; this tells the two apart.
    return in_use().sftp_dir_eof(dir);
}
int sftp_get_error(sftp_session sftp) {
    // Gives the status code of the latest SFTP operation, so read it before another call replaces
    // it.
    return in_use().sftp_get_error(sftp);
}
int sftp_init(sftp_session sftp) {
    // Comes after sftp_new_channel, on a channel that is open and already has the sftp subsystem;
    // file calls need it to have succeeded.
    return in_use().sftp_init(sftp);
}
sftp_attributes sftp_lstat(sftp_session session, const char* path) {
    // Describes a symbolic link itself, where sftp_stat describes its target. Free either result
    // with sftp_attributes_free.
    return in_use().sftp_lstat(session, path);
}
sftp_session sftp_new_channel(ssh_session session, ssh_channel channel) {
    return in_use().sftp_new_channel(session, channel);
}
sftp_file sftp_open(sftp_session session, const char* file, int accesstype, mode_t mode) {
    // `accesstype` takes the open(2) flags such as O_RDONLY; `mode` matters when the file is
    // created.
    return in_use().sftp_open(session, file, accesstype, mode);
}
sftp_dir sftp_opendir(sftp_session session, const char* path) {
    return in_use().sftp_opendir(session, path);
}
sftp_attributes sftp_readdir(sftp_session session, sftp_dir dir) {
    return in_use().sftp_readdir(session, dir);
}
int sftp_rename(sftp_session sftp, const char* original, const char* newname) {
    return in_use().sftp_rename(sftp, original, newname);
}
int sftp_rmdir(sftp_session sftp, const char* directory) {
    return in_use().sftp_rmdir(sftp, directory);
}
int sftp_seek64(sftp_file file, uint64_t new_offset) {
    // Changes the local offset without asking the server, so a position past the end shows up at
    // the next read.
    return in_use().sftp_seek64(file, new_offset);
}
sftp_attributes sftp_stat(sftp_session session, const char* path) {
    return in_use().sftp_stat(session, path);
}
int sftp_unlink(sftp_session sftp, const char* file) {
    return in_use().sftp_unlink(sftp, file);
}
int ssh_channel_is_closed(ssh_channel channel) {
    return in_use().ssh_channel_is_closed(channel);
}
int ssh_channel_is_eof(ssh_channel channel) {
    // Stays 0 while received data waits in the channel, so a read loop that tests it does not lose
    // the tail.
    return in_use().ssh_channel_is_eof(channel);
}
ssh_channel ssh_channel_new(ssh_session session) {
    return in_use().ssh_channel_new(session);
}
int ssh_channel_open_session(ssh_channel channel) {
    return in_use().ssh_channel_open_session(channel);
}
int ssh_channel_read(ssh_channel channel, void* dest, uint32_t count, int is_stderr) {
    // `is_stderr` selects the stream. The count returned can be less than asked for, so callers
    // must loop for a full buffer.
    return in_use().ssh_channel_read(channel, dest, count, is_stderr);
}
int ssh_channel_request_subsystem(ssh_channel channel, const char* subsystem) {
    return in_use().ssh_channel_request_subsystem(channel, subsystem);
}
int ssh_channel_write(ssh_channel channel, const void* data, uint32_t len) {
    return in_use().ssh_channel_write(channel, data, len);
}
int ssh_connect(ssh_session session) {
    return in_use().ssh_connect(session);
}
void ssh_disconnect(ssh_session session) {
    in_use().ssh_disconnect(session);
}
const char* ssh_get_error(void* error) {
    // The text belongs to the object it was asked of: copy it before freeing the session.
    return in_use().ssh_get_error(error);
}
socket_t ssh_get_fd(ssh_session session) {
    // The descriptor stays the session's own; it may be polled but must not be closed by the
    // caller.
    return in_use().ssh_get_fd(session);
}
int ssh_get_publickey_hash(const ssh_key key, enum ssh_publickey_hash_type type,
                           unsigned char** hash, size_t* hlen) {
    // The library allocates *hash, so it goes back through ssh_clean_pubkey_hash, not a plain
    // free.
    return in_use().ssh_get_publickey_hash(key, type, hash, hlen);
}
int ssh_get_server_publickey(ssh_session session, ssh_key* key) {
    // The key handed out belongs to the caller and is released with ssh_key_free.
    return in_use().ssh_get_server_publickey(session, key);
}
int ssh_is_connected(ssh_session session) {
    return in_use().ssh_is_connected(session);
}
enum ssh_keytypes_e ssh_key_type(const ssh_key key) {
    return in_use().ssh_key_type(key);
}
int ssh_options_set(ssh_session session, enum ssh_options_e type, const void* value) {
    // `value` is untyped and `type` decides what it must point to: text for the host, an unsigned
    // int for the port. The compiler cannot catch a mismatch.
    return in_use().ssh_options_set(session, type, value);
}
int ssh_session_set_disconnect_message(ssh_session session, const char* message) {
    // Has an effect just when set before ssh_disconnect, which sends it.
    return in_use().ssh_session_set_disconnect_message(session, message);
}
void* ssh_string_data(ssh_string str) {
    // The bytes need not end in NUL; take their number from ssh_string_len.
    return in_use().ssh_string_data(str);
}
size_t ssh_string_len(ssh_string str) {
    return in_use().ssh_string_len(str);
}
int ssh_userauth_kbdint(ssh_session session, const char* user, const char* submethods) {
    // Called in rounds: while it returns SSH_AUTH_INFO, read the prompts, set their answers and
    // call it again.
    return in_use().ssh_userauth_kbdint(session, user, submethods);
}
int ssh_userauth_kbdint_getnprompts(ssh_session session) {
    return in_use().ssh_userauth_kbdint_getnprompts(session);
}
const char* ssh_userauth_kbdint_getprompt(ssh_session session, unsigned int i, char* echo) {
    // `echo` receives a single flag character, not text. Prompts count from 0 up to one below
    // ssh_userauth_kbdint_getnprompts.
    return in_use().ssh_userauth_kbdint_getprompt(session, i, echo);
}
int ssh_userauth_kbdint_setanswer(ssh_session session, unsigned int i, const char* answer) {
    return in_use().ssh_userauth_kbdint_setanswer(session, i, answer);
}
int ssh_userauth_list(ssh_session session, const char* username) {
    // The server names its methods in reply to an attempt, so ssh_userauth_none comes first.
    return in_use().ssh_userauth_list(session, username);
}
int ssh_userauth_none(ssh_session session, const char* username) {
    return in_use().ssh_userauth_none(session, username);
}
int ssh_userauth_password(ssh_session session, const char* username, const char* password) {
    return in_use().ssh_userauth_password(session, username, password);
}
int ssh_userauth_publickey(ssh_session session, const char* username, const ssh_key privkey) {
    // The private key remains the caller's to free, whatever the outcome.
    return in_use().ssh_userauth_publickey(session, username, privkey);
}

} // extern "C"
