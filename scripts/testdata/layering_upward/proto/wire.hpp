// A higher module including a lower one: allowed.
#pragma once

#include "base/upward.hpp"
