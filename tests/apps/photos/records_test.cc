#include "apps/photos/src/records.h"

#include <gtest/gtest.h>
