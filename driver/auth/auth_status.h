// Result codes of the authenticator and its operating-system layer: small
// integers, 0 for success.
#pragma once

constexpr int kAuthSuccess = 0;
constexpr int kAuthNoResources = 2;
constexpr int kAuthWrongState = 6;
constexpr int kAuthNoSuchKey = 10;
constexpr int kAuthInvalidParameter = 14;
constexpr int kAuthFailure = -1;
