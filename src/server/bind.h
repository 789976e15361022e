#pragma once
// How a group of routes reaches its handlers: the group makes its record
// (templates, Deps, the repositories it reads) once, and each route line
// names one handler of it, a member or a function taking the record first.
#include <functional>
#include <memory>
#include <utility>

#include "http/handler.h"

namespace brl::server {

template <class Group>
class Binder {
 public:
  explicit Binder(std::shared_ptr<const Group> group) : group_(std::move(group)) {}

  // on(&Group::Page), or on(Page) for void Page(const Group&, ResponseWriter&, Request&).
  template <class Fn>
  http::Handler operator()(Fn fn) const {
    return [group = group_, fn](http::ResponseWriter& w, http::Request& r) { std::invoke(fn, *group, w, r); };
  }

 private:
  std::shared_ptr<const Group> group_;
};

template <class Group>
Binder<Group> Bind(std::shared_ptr<Group> group) {
  return Binder<Group>(std::shared_ptr<const Group>(std::move(group)));
}

}  // namespace brl::server
