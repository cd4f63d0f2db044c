// Windows keeps no ended children: a started process's handles are closed at once.
#include "platform/child_watch.h"

namespace quilmo::platform {

struct ChildWatch::Impl {};

ChildWatch::ChildWatch(asio::io_context& /*io*/) {}

ChildWatch::~ChildWatch() = default;

}  // namespace quilmo::platform
