#pragma once
// Paths of the programs under test and a scratch directory per test.
#include <string>

namespace horalta::test {

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);

}  // namespace horalta::test
