/*
 * Keeps one page's records as a size-annotated binary search tree. Every single-node change goes
 * through Link, which counts the node on the path back up and rotates by weight, or Detach, which
 * moves the nearest record of the heavier subtree into the vacated place; both rewire parents
 * through Replace. Bulk changes (Assign, SplitBefore) rebuild perfectly balanced trees from a
 * sorted vector with BuildBalanced. Searches descend from the root once; Next and Previous climb
 * parent links, so they need no tree object.
 */
#include "engine/storage/record_tree.h"

#include <algorithm>

#include "engine/storage/corruption.h"
#include "platform/invariant.h"

namespace vantrose {

namespace {

RecordNode* Leftmost(RecordNode* node) {
  while (node->left != nullptr) node = node->left;
  return node;
}
RecordNode* Rightmost(RecordNode* node) {
  while (node->right != nullptr) node = node->right;
  return node;
}
}  // namespace

// One descent: every node smaller than the key is a better candidate than the last, e.g. keys
// {2,5,8} and key 6 give 5.
RecordNode* RecordTree::Floor(KeyBytes key) const {
  RecordNode* best = nullptr;
  for (RecordNode* node = root_; node != nullptr;) {
    const int order = CompareKeys(node->key(), key);
    if (order == 0) return node;
    if (order < 0) {
      best = node;
      node = node->right;
    } else {
      node = node->left;
    }
  }
  return best;
}

RecordNode* RecordTree::Before(KeyBytes key) const {
  RecordNode* best = nullptr;
  for (RecordNode* node = root_; node != nullptr;) {
    // An equal key goes left, so only strictly smaller keys become candidates.
    if (CompareKeys(node->key(), key) < 0) {
      best = node;
      node = node->right;
    } else {
      node = node->left;
    }
  }
  return best;
}

RecordNode* RecordTree::After(KeyBytes key) const {
  RecordNode* best = nullptr;
  for (RecordNode* node = root_; node != nullptr;) {
    // Mirror of Before: only strictly greater keys become candidates, and the descent heads left
    // to find a smaller one.
    if (CompareKeys(node->key(), key) > 0) {
      best = node;
      node = node->left;
    } else {
      node = node->right;
    }
  }
  return best;
}

RecordNode* RecordTree::First() const { return root_ == nullptr ? nullptr : Leftmost(root_); }
RecordNode* RecordTree::Last() const { return root_ == nullptr ? nullptr : Rightmost(root_); }

RecordNode* RecordTree::Next(const RecordNode* node) {
  // Without a right subtree, climb while arriving from a right child; the first ancestor reached
  // from its left is the successor, and running off the root means the node was last.
  if (node->right != nullptr) return Leftmost(node->right);
  const RecordNode* child = node;
  RecordNode* up = node->parent;
  while (up != nullptr && up->right == child) {
    child = up;
    up = up->parent;
  }
  return up;
}

RecordNode* RecordTree::Previous(const RecordNode* node) {
  if (node->left != nullptr) return Rightmost(node->left);
  const RecordNode* child = node;
  RecordNode* up = node->parent;
  while (up != nullptr && up->left == child) {
    child = up;
    up = up->parent;
  }
  return up;
}

void RecordTree::Replace(RecordNode* old_child, RecordNode* parent, RecordNode* new_child) {
  if (parent == nullptr) {
    // No parent means old_child was the root. Sizes and old_child's own links are left to the
    // caller.
    root_ = new_child;
  } else if (parent->left == old_child) {
    parent->left = new_child;
  } else {
    parent->right = new_child;
  }
  if (new_child != nullptr) new_child->parent = parent;
}

void RecordTree::RotateLeft(RecordNode* t) {
  RecordNode* r = t->right;
  Replace(t, t->parent, r);
  t->right = r->left;
  if (t->right != nullptr) t->right->parent = t;
  r->left = t;
  t->parent = r;
  // t's size is set first because r's size is computed from it. r is never null here: Link rotates
  // left only when the right subtree is the larger.
  t->size = 1 + SizeOf(t->left) + SizeOf(t->right);
  r->size = 1 + t->size + SizeOf(r->right);
}

void RecordTree::RotateRight(RecordNode* t) {
  RecordNode* l = t->left;
  Replace(t, t->parent, l);
  t->left = l->right;
  if (t->left != nullptr) t->left->parent = t;
  l->right = t;
  t->parent = l;
  t->size = 1 + SizeOf(t->left) + SizeOf(t->right);
  l->size = 1 + SizeOf(l->left) + t->size;
}

bool RecordTree::Insert(RecordNode* node) {
  RecordNode* parent = nullptr;
  bool to_left = false;
  for (RecordNode* at = root_; at != nullptr;) {
    const int order = CompareKeys(node->key(), at->key());
    if (order == 0) return false;
    parent = at;
    to_left = order < 0;
    at = to_left ? at->left : at->right;
  }
  Link(node, parent, to_left);
  return true;
}

bool RecordTree::InsertAfter(RecordNode* before, RecordNode* node) {
  VANTROSE_CHECK(before->linked);
  if constexpr (kWholeStructureChecks) {
    const RecordNode* top = before;
    while (top->parent != nullptr) top = top->parent;
    VANTROSE_CHECK(top == root_);
  }
  RecordNode* after = Next(before);
  // The shortcut is taken only when the node lies strictly between before and its successor;
  // otherwise Insert descends and also returns false on an equal key.
  if (CompareKeys(*before, *node) >= 0 || (after != nullptr && CompareKeys(*node, *after) >= 0)) {
    return Insert(node);
  }
  // The one empty subtree between two neighbours: the right of `before`,
  // or else the left of `after`, the first record of that right subtree.
  if (before->right == nullptr) {
    // Without a right child, before's right is the gap; otherwise after is the leftmost node of
    // that right subtree, so its left is empty.
    Link(node, before, false);
  } else {
    Link(node, after, true);
  }
  return true;
}

void RecordTree::Link(RecordNode* node, RecordNode* parent, bool to_left) {
  VANTROSE_CHECK(!node->linked);
  // Stale links from an earlier tree are cleared so the node enters as a leaf of size 1.
  node->left = node->right = nullptr;
  node->size = 1;
  node->parent = parent;
  node->linked = true;
  if (parent == nullptr) {
    root_ = node;
    return;
  }
  (to_left ? parent->left : parent->right) = node;
  // Back up the path: count the new node and rebalance by weight.
  for (RecordNode* t = parent; t != nullptr;) {
    t->size += 1;
    // Saved before a rotation: afterwards t's parent is the node rotated up, whose size the
    // rotation already set from scratch, so walking on from t would count the new node twice.
    RecordNode* up = t->parent;
    const uint32_t left_size = SizeOf(t->left);
    const uint32_t right_size = SizeOf(t->right);
    // E.g. left size 1, right size 3 with right->right size 1: 3 > 1 and 1 >= 1, so t rotates
    // left.
    if (right_size > left_size && SizeOf(t->right->right) >= left_size) {
      RotateLeft(t);
    } else if (left_size > right_size && SizeOf(t->left->left) >= right_size) {
      RotateRight(t);
    }
    t = up;
  }
  if constexpr (kWholeStructureChecks) CheckInvariants();
}

void RecordTree::Detach(RecordNode* node) {
  VANTROSE_CHECK(node->linked);
  RecordNode* replacement = nullptr;
  RecordNode* parent = node->parent;
  // A leaf leaves replacement null, and its place in the parent simply empties.
  if (node->left != nullptr || node->right != nullptr) {
    // The nearest record of the heavier subtree takes the node's place.
    const bool from_left = SizeOf(node->left) > SizeOf(node->right);
    replacement = from_left ? Rightmost(node->left) : Leftmost(node->right);
    // Unhook the replacement from its own place (it has at most one child).
    RecordNode* rp = replacement->parent;
    RecordNode* orphan = from_left ? replacement->left : replacement->right;
    if (rp != node) {
      Replace(replacement, rp, orphan);
      // A deeper replacement is cut out and its single orphan lifted into its place; sizes between
      // its old parent and node lose one here, those of node's ancestors below.
      for (RecordNode* t = rp; t != node; t = t->parent) t->size -= 1;
    } else if (from_left) {
      node->left = orphan;
      if (orphan != nullptr) orphan->parent = node;
    } else {
      node->right = orphan;
      if (orphan != nullptr) orphan->parent = node;
    }
    replacement->left = node->left;
    replacement->right = node->right;
    if (replacement->left != nullptr) replacement->left->parent = replacement;
    if (replacement->right != nullptr) replacement->right->parent = replacement;
    // The replacement now holds node's whole subtree except node itself.
    replacement->size = node->size - 1;
  }
  Replace(node, parent, replacement);
  // Every ancestor of the removed node loses one record.
  for (RecordNode* t = parent; t != nullptr; t = t->parent) t->size -= 1;
  // Reset so the node can be inserted again with Link's check passing.
  node->left = node->right = node->parent = nullptr;
  node->size = 1;
  node->linked = false;
  if constexpr (kWholeStructureChecks) CheckInvariants();
}

void RecordTree::Remove(RecordNode* node) {
  RecordNode* at = root_;
  while (at != nullptr) {
    const int order = CompareKeys(node->key(), at->key());
    if (order == 0) break;
    at = order < 0 ? at->left : at->right;
  }
  // A missing key, or another node holding the same key, is a report; only the exact node is
  // detached.
  if (at != node) ReportCorruption(CHECK_RECORD_NOT_IN_PAGE);
  Detach(node);
}

void RecordTree::Unlink(RecordNode* node) {
  RecordNode* parent = node->parent;
  // The root must be root_; any other node must be one of its parent's two children.
  if (parent == nullptr ? root_ != node : (parent->left != node && parent->right != node)) {
    ReportCorruption(CHECK_BROKEN_PARENT_LINK);
  }
  Detach(node);
}

RecordNode* RecordTree::BuildBalanced(const std::vector<RecordNode*>& sorted, size_t begin, size_t end,
                                      RecordNode* parent) {
  if (begin == end) return nullptr;
  // E.g. 5 records in [0,5): index 2 is the root, [0,2) the left and [3,5) the right subtree, so
  // depth grows as log2 of the count.
  const size_t middle = begin + (end - begin) / 2;
  RecordNode* node = sorted[middle];
  node->parent = parent;
  node->linked = true;
  node->size = uint32_t(end - begin);
  node->left = BuildBalanced(sorted, begin, middle, node);
  node->right = BuildBalanced(sorted, middle + 1, end, node);
  return node;
}

void RecordTree::Assign(const std::vector<RecordNode*>& sorted) {
  // Any nodes still in the tree are freed first.
  Clear();
  root_ = BuildBalanced(sorted, 0, sorted.size(), nullptr);
  if constexpr (kWholeStructureChecks) CheckInvariants();
}

RecordNode* RecordTree::TakeAll() {
  // The nodes keep their links and linked flags; the caller owns them until Adopt.
  RecordNode* root = root_;
  root_ = nullptr;
  return root;
}

void RecordTree::Adopt(RecordNode* root) {
  Clear();
  root_ = root;
  // The adopted root may have had a parent in its former tree.
  if (root_ != nullptr) root_->parent = nullptr;
  if constexpr (kWholeStructureChecks) CheckInvariants();
}

RecordTree::Halves RecordTree::SplitAtRoot() {
  VANTROSE_CHECK(root_ != nullptr);
  RecordNode* middle = root_;
  // The right subtree leaves with its nodes still marked linked and its sizes intact, belonging to
  // no tree until adopted.
  RecordNode* right = middle->right;
  root_ = middle->left;
  if (root_ != nullptr) root_->parent = nullptr;
  if (right != nullptr) right->parent = nullptr;
  middle->left = middle->right = middle->parent = nullptr;
  middle->size = 1;
  middle->linked = false;
  if constexpr (kWholeStructureChecks) CheckInvariants();
  return {middle, right};
}

RecordNode* RecordTree::SplitBefore(const RecordNode* first_moved) {
  std::vector<RecordNode*> kept;
  kept.reserve(count());
  // Collects every record in order, so a split costs a walk of the whole page.
  ForEach([&](RecordNode* node) { kept.push_back(node); });
  const auto at = std::find(kept.begin(), kept.end(), first_moved);
  // first_moved must be present and not first, so both halves keep at least one record.
  VANTROSE_CHECK(at != kept.begin() && at != kept.end());
  const std::vector<RecordNode*> moved(at, kept.end());
  kept.erase(at, kept.end());
  root_ = BuildBalanced(kept, 0, kept.size(), nullptr);
  if constexpr (kWholeStructureChecks) CheckInvariants();
  // The moved nodes stay marked linked, with a parentless root, ready for Adopt.
  return BuildBalanced(moved, 0, moved.size(), nullptr);
}

void RecordTree::Clear() {
  // Iterative post-order free: no recursion on a tree read from a file.
  RecordNode* node = root_;
  root_ = nullptr;
  while (node != nullptr) {
    // Each child link is cut as it is followed, so when the walk climbs back to a node that side
    // is empty; a node with no children left is freed. No stack is needed.
    if (node->left != nullptr) {
      RecordNode* next = node->left;
      node->left = nullptr;
      node = next;
    } else if (node->right != nullptr) {
      RecordNode* next = node->right;
      node->right = nullptr;
      node = next;
    } else {
      RecordNode* up = node->parent;
      RecordNodeDeleter()(node);
      node = up;
    }
  }
}

void RecordTree::CheckInvariants() const {
  if (root_ == nullptr) return;
  VANTROSE_CHECK(root_->parent == nullptr);
  // In order through the child links alone, so that a broken parent link
  // is named rather than followed; bounded by the root's size, so that a
  // cycle cannot walk for ever.
  const uint32_t total = root_->size;
  std::vector<const RecordNode*> path;
  uint32_t visited = 0;
  const RecordNode* previous = nullptr;
  const RecordNode* node = root_;
  while (node != nullptr || !path.empty()) {
    for (; node != nullptr; node = node->left) {
      // Bounds the pending path, so a cycle through left links stops.
      VANTROSE_CHECK(path.size() < total);
      path.push_back(node);
    }
    node = path.back();
    path.pop_back();
    VANTROSE_CHECK(++visited <= total);
    VANTROSE_CHECK(node->linked);
    VANTROSE_CHECK(node->size == 1 + SizeOf(node->left) + SizeOf(node->right));
    VANTROSE_CHECK(node->left == nullptr || node->left->parent == node);
    VANTROSE_CHECK(node->right == nullptr || node->right->parent == node);
    // Strictly increasing, so two equal keys fail here.
    VANTROSE_CHECK(previous == nullptr || CompareKeys(*previous, *node) < 0);
    previous = node;
    node = node->right;
  }
  // Every node counted by the root's size must have been reached.
  VANTROSE_CHECK(visited == total);
}

}  // namespace vantrose
