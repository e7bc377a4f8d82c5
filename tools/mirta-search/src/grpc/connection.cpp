#include "grpc/connection.h"

#include <poll.h>

#include "grpc/asio.h"

namespace mirta::grpc {

namespace {

// Bytes collected from the session before a write starts: bounds what a connection
// holds ready to send, whatever the size of the responses behind it.
constexpr std::size_t kWriteBatch = 128 * 1024;

// Deadlines further out than this never fire within the life of a process.
constexpr auto kLongestDeadline = std::chrono::hours(24 * 365);

// A client sends its preface and SETTINGS right after connecting; one that has not
// within this time only holds a descriptor.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// How often a connection that does not read checks whether its client has gone.
constexpr auto kHangupCheck = std::chrono::seconds(1);

}  // namespace

Connection::Connection(std::shared_ptr<Runtime> runtime, std::shared_ptr<TransportMemory> memory,
                       std::shared_ptr<const Service> service, asio::io_context& loop,
                       asio::ip::tcp::socket socket)
    : runtime_(std::move(runtime)),
      memory_(std::move(memory)),
      service_(std::move(service)),
      socket_(std::move(socket)),
      loop_(loop.get_executor()),
      handshake_(loop_),
      hangup_(loop_) {}

void Connection::start() {
  memory_->connection_opened();
  asio::post(loop_, [self = shared_from_this()] {
    auto session = H2Session::create(*self->service_, *self, self->memory_->budgets());
    if (!session) return self->close();
    self->session_ = std::move(session).value();
    self->handshake_.expires_after(kHandshakeTimeout);
    self->handshake_.async_wait([self](std::error_code ec) {
      if (!ec && !self->closed_ && !self->session_->handshake_done()) self->close();
    });
    self->flush();
  });
}

void Connection::read() {
  if (!session_->wants_input()) {
    reading_ = false;
    return watch_hangup();
  }
  reading_ = true;
  socket_.async_read_some(asio::buffer(read_buffer_),
                          [self = shared_from_this()](std::error_code ec, std::size_t n) {
                            if (self->closed_) return;
                            if (ec || !self->session_->receive({self->read_buffer_.data(), n}))
                              return self->close();
                            self->run_ready();
                            self->flush();
                            if (!self->closed_) self->read();
                          });
}

// Not reading means not seeing the end of the stream either; a client that went away
// still shows as a hang-up on the socket, even with unread bytes before it.
void Connection::watch_hangup() {
  hangup_.expires_after(kHangupCheck);
  hangup_.async_wait([self = shared_from_this()](std::error_code ec) {
    if (ec || self->closed_ || self->reading_) return;
    pollfd fd{self->socket_.native_handle(), POLLRDHUP, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      return self->close();
    }
    self->watch_hangup();
  });
}

void Connection::resume_reading() {
  if (!reading_ && !closed_ && session_->wants_input()) read();
}

void Connection::flush() {
  if (closed_ || writing_) return;
  if (!session_->send(pending_, kWriteBatch)) return close();
  if (pending_.empty()) {
    if (!session_->alive()) return close();
    return resume_reading();
  }
  std::swap(pending_, in_flight_);
  writing_ = true;
  asio::async_write(socket_, asio::buffer(in_flight_),
                    [self = shared_from_this()](std::error_code ec, std::size_t) {
                      self->writing_ = false;
                      self->in_flight_.clear();
                      if (self->closed_) return;
                      if (ec) return self->close();
                      self->flush();
                    });
  resume_reading();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  handshake_.cancel();
  hangup_.cancel();
  deadlines_.clear();
  if (memory_->connection_closed(session_ ? session_->peak_held() : 0,
                                 session_ ? session_->peak_queued() : 0)) {
    session_.reset();
    TransportMemory::release_free_heap();
  }
}

// Runs on this same thread once the current batch of received bytes is processed:
// queueing takes no lock and wakes nobody, and the batch's responses leave together.
void Connection::run_call(std::int32_t stream_id, std::shared_ptr<CallJob> job) {
  ready_.emplace_back(stream_id, std::move(job));
  if (ready_posted_) return;
  ready_posted_ = true;
  asio::post(loop_, [self = shared_from_this()] {
    self->ready_posted_ = false;
    self->run_ready();
    self->flush();
  });
}

void Connection::run_ready() {
  while (!ready_.empty() && !closed_) {
    std::swap(ready_, running_);
    for (auto& [stream_id, job] : running_) {
      job->run();
      call_done(stream_id, job);
    }
    running_.clear();
  }
}

// While an operation ran on this loop no timer of the loop could fire: its own
// deadline, if it passed meanwhile, still answers the call.
void Connection::call_done(std::int32_t stream_id, const std::shared_ptr<CallJob>& job) {
  if (closed_) return;
  if (auto it = deadlines_.find(stream_id);
      it != deadlines_.end() && it->second.expiry() <= std::chrono::steady_clock::now()) {
    deadlines_.erase(it);
    session_->deadline_expired(stream_id);
  }
  session_->call_finished(stream_id, job);
}

void Connection::arm_deadline(std::int32_t stream_id, std::chrono::nanoseconds timeout) {
  if (timeout > kLongestDeadline) return;
  auto [it, inserted] = deadlines_.try_emplace(stream_id, loop_);
  it->second.expires_after(timeout);
  it->second.async_wait([self = shared_from_this(), stream_id](std::error_code ec) {
    if (ec || self->closed_) return;
    self->deadlines_.erase(stream_id);
    self->session_->deadline_expired(stream_id);
    self->flush();
  });
}

void Connection::disarm_deadline(std::int32_t stream_id) { deadlines_.erase(stream_id); }

}  // namespace mirta::grpc
