// The one way this module includes Asio. Asio picks its allocation functions from
// what the standard library has declared before Asio's first include, so a standard
// header must come first; otherwise files disagree (one allocates with new, another
// frees with free).
#pragma once

#include <cstddef>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
