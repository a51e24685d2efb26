/*
 * Constructing a Serial from an empty string must compile and must not throw.
 */
#include <portlink/Serial.h>
#include <gtest/gtest.h>
TEST(Serial, Builds) { velmora::portlink::Serial s(""); }
