// Asio compiled once for the client tests, as main's network library does for the program.
#include <boost/asio/impl/src.hpp>
