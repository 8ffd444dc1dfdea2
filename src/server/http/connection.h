#pragma once
// The connection a handler takes over (Response::takeover): the socket, the
// bytes already read past the request's header, and the request's header
// as Beast parsed it. Include only where another protocol is spoken on the
// socket; it brings in Boost.Asio and Beast.
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/http/http.h"

namespace kavor::server {

struct Connection {
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffer;
  boost::beast::http::request<boost::beast::http::string_body> request;
  // The connection's place under the server's connection caps: whoever
  // takes the connection over keeps it for as long as the connection is
  // open, and drops it with the socket.
  std::shared_ptr<void> place;
};

}  // namespace kavor::server
