#pragma once
// The page a page control selects after one of its pages was removed: the
// page that took the removed one's index, counted modulo the page count
// minus one so that the last page (the "Add" page, which adds a page as
// soon as it is selected) is never taken on the way, moving on past
// hidden tabs; the last page when no visible one is found.

#include <functional>

namespace setup {

inline int PageAfterRemoval(int removed, int count, const std::function<bool(int)>& tab_visible) {
  if (count <= 1) return count - 1;
  int next = removed % (count - 1);
  while (next < count - 1 && !tab_visible(next)) ++next;
  return next < count - 1 ? next : count - 1;
}

}  // namespace setup
