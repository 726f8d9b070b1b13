// Runs a test body once on every version of the block searches this
// processor has, so that a wide path is always checked against the
// portable one on the same inputs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "text_search.h"

template <class F>
void on_each_search_kernel(F f) {
  std::vector<std::string> kernels = search_kernels();
  for (const std::string& k : kernels) {
    SCOPED_TRACE("kernel " + k);
    ASSERT_TRUE(use_search_kernel(k));
    f();
  }
  use_search_kernel(kernels.front());
}
