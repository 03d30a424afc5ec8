// A folder's names read off the SFTP channel directly, so each name keeps every byte the server
// sent: the library's own reader cuts a name at its first NUL.
#include "remote/sftp_internal.hpp"

#include <array>

namespace corvane::sftp::detail {

namespace {

// Packet type bytes of the SFTP protocol: the first opens the request that read_names sends, the
// other two are the answers it can parse.
constexpr std::uint8_t fxp_readdir = 12;
constexpr std::uint8_t fxp_status = 101;
constexpr std::uint8_t fxp_name = 104;
// The largest packet the SSH library itself reads, and what servers send at most.
constexpr std::uint32_t max_packet = 256 * 1024;

// A strict reader over one packet's payload.
class Reader {
public:
    // The reader keeps a view and no copy, so the payload must outlive it and the views that
    // text() hands out.
    explicit Reader(std::string_view data) : m_data(data) {}

    bool u32(std::uint32_t& value) {
        if (m_data.size() < 4) {
            return false;
        }
        // Big-endian: the bytes 00 00 01 02 give 258. With fewer than four bytes left it fails
        // before anything is consumed.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            // The cast comes before the OR because char may be signed: a byte 0xFF would widen to
            // all ones and overwrite the higher bytes.
            value = (value << 8) | static_cast<std::uint8_t>(m_data[static_cast<std::size_t>(i)]);
        }
        m_data.remove_prefix(4);
        return true;
    }
    bool u64(std::uint64_t& value) {
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        if (!u32(high) || !u32(low)) {
            return false;
        }
        value = (std::uint64_t{high} << 32) | low;
        return true;
    }
    bool text(std::string_view& value) {
        std::uint32_t size = 0;
        // The length is the server's word, so it is held against what is left before the view is
        // cut.
        if (!u32(size) || m_data.size() < size) {
            return false;
        }
        value = m_data.substr(0, size);
        m_data.remove_prefix(size);
        return true;
    }
    // The attributes of SFTP version 3; extensions are read past.
    bool attrs(sftp_attributes_struct& a) {
        // The fields follow each other in this fixed order, and a field is there just when its
        // flag is set. Testing the flags in another order would misread what comes after.
        if (!u32(a.flags)) {
            return false;
        }
        if ((a.flags & SSH_FILEXFER_ATTR_SIZE) != 0 && !u64(a.size)) {
            return false;
        }
        if ((a.flags & SSH_FILEXFER_ATTR_UIDGID) != 0 && (!u32(a.uid) || !u32(a.gid))) {
            return false;
        }
        if ((a.flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0 && !u32(a.permissions)) {
            return false;
        }
        std::uint32_t atime = 0;
        std::uint32_t mtime = 0;
        if ((a.flags & SSH_FILEXFER_ATTR_ACMODTIME) != 0) {
            if (!u32(atime) || !u32(mtime)) {
                return false;
            }
            a.atime = atime;
            a.mtime = mtime;
        }
        if ((a.flags & SSH_FILEXFER_ATTR_EXTENDED) != 0) {
            std::uint32_t count = 0;
            if (!u32(count)) {
                return false;
            }
            // The count is not bounded itself, but each pair takes at least eight bytes for its
            // two lengths, so a false count ends at the packet's end.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string_view type;
                std::string_view data;
                if (!text(type) || !text(data)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    std::string_view m_data;
};

// The channel's session is no use after a packet that was not read whole.
RemoteError out_of_step(Session& s, std::string_view path, std::string_view what) {
    // Callers put s.error_text() into `what` as an argument, so the text is taken before the
    // abort.
    s.abort();
    std::string message(path);
    message += ": READDIR ";
    message += what;
    return error(Code::Io, std::move(message));
}

// Reads exactly `out.size()` bytes of the channel; a blocking session's read waits for data (the
// operation's own limit ends the connection under it).
bool read_exact(Session& s, std::span<char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const int n = ssh_channel_read(s.sftp->channel, out.data() + got,
                                       static_cast<std::uint32_t>(out.size() - got), 0);
        // Zero bytes alone do not end the read; only with the channel at its end or closed do
        // they. Otherwise the loop asks again.
        if (n < 0 || (n == 0 && (ssh_channel_is_eof(s.sftp->channel) != 0 ||
                                 ssh_channel_is_closed(s.sftp->channel) != 0))) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

} // namespace

RemoteResult<std::optional<NameBatch>> read_names(Session& s, sftp_dir dir, std::string_view path) {
    s.begin_request();
    // The id comes from the library's own counter, so it does not repeat one the library used on
    // this channel.
    const std::uint32_t id = ++s.sftp->id_counter;
    const std::string_view handle(static_cast<const char*>(ssh_string_data(dir->handle)),
                                  ssh_string_len(dir->handle));
    std::string request;
    // The length counts what follows it: type, id, handle length and handle. A handle of 4 bytes
    // gives 13, in a packet of 17.
    put_u32(request, static_cast<std::uint32_t>(1 + 4 + 4 + handle.size()));
    request += static_cast<char>(fxp_readdir);
    put_u32(request, id);
    put_u32(request, static_cast<std::uint32_t>(handle.size()));
    request += handle;
    if (ssh_channel_write(s.sftp->channel, request.data(),
                          static_cast<std::uint32_t>(request.size())) !=
        static_cast<int>(request.size())) {
        return fail(out_of_step(s, path, "could not be sent: " + s.error_text()));
    }

    std::array<char, 4> head{};
    if (!read_exact(s, head)) {
        return fail(out_of_step(s, path, "answer cut short: " + s.error_text()));
    }
    std::uint32_t size = 0;
    Reader(std::string_view(head.data(), head.size())).u32(size);
    // Checked before the allocation below; a size of 0 would also leave no type byte in
    // payload[0].
    if (size == 0 || size > max_packet) {
        return fail(out_of_step(
            s, path, "answered with a packet of " + std::to_string(size) + " bytes, not read"));
    }
    std::string payload(size, '\0');
    if (!read_exact(s, payload)) {
        return fail(out_of_step(s, path, "answer cut short: " + s.error_text()));
    }
    const auto type = static_cast<std::uint8_t>(payload[0]);
    Reader in(std::string_view(payload).substr(1));
    std::uint32_t answered = 0;
    if (!in.u32(answered) || answered != id) {
        return fail(out_of_step(s, path, "answered for another request"));
    }
    if (type == fxp_status) {
        std::uint32_t status = 0;
        std::string_view text;
        if (!in.u32(status)) {
            return fail(out_of_step(s, path, "answered with a malformed status"));
        }
        // The normal end of a folder: an empty optional, which differs from a batch without names.
        if (status == SSH_FX_EOF) {
            return std::optional<NameBatch>();
        }
        (void)in.text(text);
        // A status is a whole, readable answer, so the channel stays in step and the session is
        // not aborted here.
        s.sftp->errnum = static_cast<int>(status);
        std::string message(path);
        message += ": ";
        message += text.empty() ? "SFTP status " + std::to_string(status) : std::string(text);
        return fail(error(status == SSH_FX_NO_SUCH_FILE        ? Code::NotFound
                          : status == SSH_FX_PERMISSION_DENIED ? Code::Permission
                                                               : Code::Io,
                          std::move(message)));
    }
    if (type != fxp_name) {
        return fail(out_of_step(s, path, "answered with packet type " + std::to_string(type)));
    }
    std::uint32_t count = 0;
    if (!in.u32(count)) {
        return fail(out_of_step(s, path, "answered with a malformed name list"));
    }
    NameBatch batch;
    batch.bytes = size;
    // No space is reserved from the server's count; an entry that cannot be read fails the whole
    // batch.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view name;
        std::string_view long_name;
        ReadName read;
        if (!in.text(name) || !in.text(long_name) || !in.attrs(read.attrs)) {
            return fail(out_of_step(s, path, "answered with a malformed name list"));
        }
        // Copied with its length, since the view points into the payload, which goes at the
        // return. The long name is read just to step over it.
        read.name = std::string(name);
        batch.names.push_back(std::move(read));
    }
    return std::optional<NameBatch>(std::move(batch));
}

} // namespace corvane::sftp::detail
