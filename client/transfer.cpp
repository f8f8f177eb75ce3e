// The router's file and stream commands: export to a file or to the caller's channel, import
// from a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <shared_mutex>

#include <fmt/format.h>

#include "client/command.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/syn/parser/stream.hpp"

namespace client::local {

namespace {

namespace sql = engine::sql;

std::string io_error_text(int err) {
    return std::strerror(err);
}

engine::iam::Session session_copy(const RouterState& state) {
    std::shared_lock lock(state.session_lock);
    return state.session;
}

// Writes the pieces into an open file descriptor through a buffer; the first write error is
// kept and refuses every later piece, which ends the export.
class FileSender final : public engine::kvs::TextSender {
  public:
    explicit FileSender(int fd) : fd_(fd) {}

    bool send(std::string piece) override {
        if (error_ != 0) return false;
        buffer_ += piece;
        if (buffer_.size() >= kFlushAt) return flush();
        return true;
    }
    bool is_closed() const override { return error_ != 0; }

    // Writes what is buffered; false (with `error()` set) on a write failure.
    bool flush() {
        size_t done = 0;
        while (error_ == 0 && done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                error_ = errno;
            else
                done += static_cast<size_t>(n);
        }
        buffer_.clear();
        return error_ == 0;
    }
    int error() const { return error_; }

  private:
    static constexpr size_t kFlushAt = 64 * 1024;
    int fd_;
    int error_ = 0;
    std::string buffer_;
};

// A file that is removed again unless it was kept.
struct TemporaryFile {
    std::filesystem::path path;
    int fd = -1;
    bool kept = false;

    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};

// A new file beside `target`, readable by its owner only: an export holds password hashes and
// keys. Fails with the errno of the open.
int open_beside(const std::filesystem::path& target, TemporaryFile& file) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name =
            fmt::format(".{}.part-{}{}", target.filename().string(), random(), random());
        std::filesystem::path candidate = target.parent_path() / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file.path = std::move(candidate);
            file.fd = fd;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

api::Error file_error(api::ErrorKind kind, const std::filesystem::path& path, int err) {
    api::Error e(kind, path.string());
    e.detail = io_error_text(err);
    return e;
}

// Blocking sends into the caller's channel, from an engine thread.
class ChannelSender final : public engine::kvs::TextSender {
  public:
    explicit ChannelSender(Sender<ClientResult<std::string>> sender) : sender_(std::move(sender)) {}

    bool send(std::string piece) override {
        return put(ClientResult<std::string>(std::move(piece)));
    }
    bool is_closed() const override { return closed_; }

    bool put(ClientResult<std::string> item) {
        if (closed_) return false;
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> sent = done->get_future();
        sender_.async_send(std::move(item), [done](bool ok) { done->set_value(ok); });
        closed_ = !sent.get();
        return !closed_;
    }

  private:
    Sender<ClientResult<std::string>> sender_;
    bool closed_ = false;
};

// Hands the file's bytes to the import's parse stream.
class FileReader final : public engine::syn::StreamReader {
  public:
    explicit FileReader(int fd) : fd_(fd) {}
    engine::syn::StreamRead read(std::span<char> room) override {
        for (;;) {
            const ssize_t n = ::read(fd_, room.data(), room.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {engine::syn::StreamRead::Kind::Failed, 0, io_error_text(errno)};
            return {engine::syn::StreamRead::Kind::Data, static_cast<size_t>(n), {}};
        }
    }

  private:
    int fd_;
};

// The failure that answers for a failed import: the first statement that failed by itself (not
// one a failed or cancelled transaction undid), with where it stands and how many statements
// before it were applied: those whose effects stayed, whether they answered or not (a block's
// RETURN takes the answers of the statements before it, and NIMBRAL_SKIP_IMPORT_SUCCESS_RESULTS
// every success's). None of a block that did not commit is counted; BEGIN, COMMIT, CANCEL and
// OPTION are not either.
ClientError import_failure(const std::vector<engine::dbs::Response>& responses,
                           const std::vector<engine::ds::ImportedStatement>& notes) {
    size_t chosen = responses.size();
    for (size_t i = 0; i < responses.size(); ++i) {
        if (responses[i].result) continue;
        if (chosen == responses.size()) chosen = i;
        const engine::Error& e = responses[i].result.error();
        if (!e.is(engine::ErrorKind::QueryNotExecuted) &&
            !e.is(engine::ErrorKind::QueryCancelled)) {
            chosen = i;
            break;
        }
    }
    const engine::Error& cause = responses[chosen].result.error();
    if (chosen >= notes.size()) return cause;
    api::Error e(api::ErrorKind::ImportFailed, notes[chosen].head);
    e.number = static_cast<int64_t>(notes[chosen].line);
    e.count = notes[chosen].stayed_before;
    e.detail = cause.message();
    return e;
}

}  // namespace

ClientResult<CommandReply> export_file(RouterState& state, command::ExportFile cmd) {
    const engine::iam::Session session = session_copy(state);
    TemporaryFile file;
    if (const int err = open_beside(cmd.path, file); err != 0)
        return file_error(api::ErrorKind::FileOpen, cmd.path, err);
    auto sender = std::make_shared<FileSender>(file.fd);
    auto task = state.datastore->export_with_config(session, sender,
                                                    cmd.config ? *cmd.config : ExportConfig{});
    if (!task) return std::move(task).error();
    engine::Status written = task->run();
    if (sender->error() != 0 || !sender->flush() || ::fsync(file.fd) != 0)
        return file_error(api::ErrorKind::FileRead, cmd.path,
                          sender->error() ? sender->error() : errno);
    if (!written) return std::move(written).error();
    if (::close(file.fd) != 0) {
        file.fd = -1;
        return file_error(api::ErrorKind::FileRead, cmd.path, errno);
    }
    file.fd = -1;
    if (::rename(file.path.c_str(), cmd.path.c_str()) != 0)
        return file_error(api::ErrorKind::FileOpen, cmd.path, errno);
    file.kept = true;
    return CommandReply::other(sql::Value());
}

ClientResult<CommandReply> export_bytes(RouterState& state, command::ExportBytes cmd) {
    struct Job {
        std::shared_ptr<const engine::ds::Datastore> datastore;
        engine::iam::Session session;
        ExportConfig config;
        std::shared_ptr<ByteChunkSink> sink;
    };
    if (!cmd.bytes) return CommandReply::other(sql::Value());
    auto* job = new Job{state.datastore, session_copy(state),
                        cmd.config ? *cmd.config : ExportConfig{}, std::move(cmd.bytes)};
    // The export runs on an engine thread of its own; the reply does not wait for it.
    engine::exe::post(
        [](void* p) {
            std::shared_ptr<ChannelSender> sender;
            {
                std::unique_ptr<Job> j(static_cast<Job*>(p));
                sender = std::make_shared<ChannelSender>(std::move(j->sink->sender));
                j->sink.reset();
                auto task =
                    j->datastore->export_with_config(j->session, sender, std::move(j->config));
                engine::Status done = task ? task->run() : engine::Status(std::move(task).error());
                // A receiver that went away ended the export; there is no one left to tell.
                if (!done && !sender->is_closed())
                    (void)sender->put(ClientError(std::move(done).error()));
            }
            // The task and the datastore are let go before the stream ends: once the receiver
            // has seen the end, nothing of this export holds the store, so the store never
            // closes on this thread after its owner is gone.
            sender.reset();
        },
        job);
    return CommandReply::other(sql::Value());
}

ClientResult<CommandReply> import_file(RouterState& state, const command::ImportFile& cmd) {
    const int fd = ::open(cmd.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file_error(api::ErrorKind::FileOpen, cmd.path, errno);
    TemporaryFile opened;
    opened.fd = fd;
    opened.kept = true;
    FileReader reader(fd);
    std::vector<engine::ds::ImportedStatement> notes;
    std::shared_lock session(state.session_lock);
    std::shared_lock variables(state.variables_lock);
    auto responses =
        state.datastore->execute_import(state.session, state.variables, reader, &notes);
    if (!responses) return std::move(responses).error();
    for (const engine::dbs::Response& r : *responses)
        if (!r.result) return import_failure(*responses, notes);
    return CommandReply::other(sql::Value());
}

}  // namespace client::local
