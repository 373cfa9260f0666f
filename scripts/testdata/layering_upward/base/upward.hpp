// A lower module that includes a higher one: the layering check must refuse it.
#pragma once

#include "proto/wire.hpp"
