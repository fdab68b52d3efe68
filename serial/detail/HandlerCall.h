#pragma once
// How the component calls an event handler of its own or of a link.

namespace serial {

// Calls a copy of the handler, so that a handler which replaces its own event property is not
// destroyed while it runs. An empty handler does nothing.
template <typename Handler, typename... Args>
void CallHandler(const Handler& handler, Args... args) {
  if (!handler) return;
  const Handler call = handler;
  call(args...);
}

}  // namespace serial
