// Invariant checks: the engine's promises about its own structures, checked
// while it runs. A broken one is a mistake of this program, never of a file
// or a caller (those go to their error codes and to corruption reports):
// the check prints where it stands and what broke, and ends the process at
// once (abort), before the broken structure reaches a file. The commit log
// keeps a file whole through such an end, as through a crash.
//
// Two tiers:
//  - VANTROSE_CHECK(condition): a few comparisons (arguments, indexes,
//    lengths, page numbers, states, the result of a step). On in every
//    build, the release build included.
//  - kWholeStructureChecks: checks that walk a whole structure (a page's
//    record tree, every cached page against the zone table, a stream read
//    back). On in the sanitizer build, and in any build configured with
//    -DVANTROSE_WHOLE_CHECKS=ON; callers write
//        if constexpr (kWholeStructureChecks) CheckSomething(...);
//    so that a build without them carries no trace of them.
//
// Offers: VANTROSE_CHECK, kWholeStructureChecks, InvariantBroken.
// Needs: nothing.
#pragma once

namespace vantrose {

#ifdef VANTROSE_WHOLE_CHECKS
inline constexpr bool kWholeStructureChecks = true;
#else
inline constexpr bool kWholeStructureChecks = false;
#endif

// Writes "Invariant broken at FILE:LINE: CONDITION" to standard error (and to
// the desktop message box when one is up) and aborts.
[[noreturn]] void InvariantBroken(const char* file, int line, const char* condition);

}  // namespace vantrose

#define VANTROSE_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::vantrose::InvariantBroken(__FILE__, __LINE__, #condition))
