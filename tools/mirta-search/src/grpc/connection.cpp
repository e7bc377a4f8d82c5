#include "grpc/connection.h"

#include "grpc/asio.h"

namespace mirta::grpc {

namespace {

// Bytes collected from the session before a write starts: bounds what a connection
// holds ready to send, whatever the size of the responses behind it.
constexpr std::size_t kWriteBatch = 128 * 1024;

// Deadlines further out than this never fire within the life of a process.
constexpr auto kLongestDeadline = std::chrono::hours(24 * 365);

}  // namespace

Connection::Connection(std::shared_ptr<Runtime> runtime, std::shared_ptr<const Service> service,
                       asio::ip::tcp::socket socket)
    : runtime_(std::move(runtime)), service_(std::move(service)), socket_(std::move(socket)),
      strand_(asio::make_strand(runtime_->io())) {}

void Connection::start() {
  asio::post(strand_, [self = shared_from_this()] {
    auto session = H2Session::create(*self->service_, *self);
    if (!session) return self->close();
    self->session_ = std::move(session).value();
    self->pending_.reserve(kWriteBatch + 16 * 1024);
    self->in_flight_.reserve(kWriteBatch + 16 * 1024);
    self->flush();
    self->read();
  });
}

void Connection::read() {
  socket_.async_read_some(
      asio::buffer(read_buffer_),
      asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t n) {
        if (self->closed_) return;
        if (ec || !self->session_->receive({self->read_buffer_.data(), n})) return self->close();
        self->flush();
        if (!self->closed_) self->read();
      }));
}

void Connection::flush() {
  if (closed_ || writing_) return;
  if (!session_->send(pending_, kWriteBatch)) return close();
  if (pending_.empty()) {
    if (!session_->alive()) close();
    return;
  }
  std::swap(pending_, in_flight_);
  writing_ = true;
  asio::async_write(
      socket_, asio::buffer(in_flight_),
      asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
        self->writing_ = false;
        self->in_flight_.clear();
        if (self->closed_) return;
        if (ec) return self->close();
        self->flush();
      }));
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  deadlines_.clear();
}

void Connection::run_call(std::int32_t stream_id, std::shared_ptr<CallJob> job) {
  asio::post(runtime_->calls(), [self = shared_from_this(), stream_id, job = std::move(job)] {
    job->run();
    asio::post(self->strand_, [self, stream_id, job] {
      if (self->closed_) return;
      self->session_->call_finished(stream_id, job);
      self->flush();
    });
  });
}

void Connection::arm_deadline(std::int32_t stream_id, std::chrono::nanoseconds timeout) {
  if (timeout > kLongestDeadline) return;
  auto [it, inserted] = deadlines_.try_emplace(stream_id, strand_);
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
