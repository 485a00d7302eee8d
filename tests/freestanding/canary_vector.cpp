// A driver file that uses an allocating container: the freestanding check must refuse it.
#include <vector>
int CanarySum(int n);
int CanarySum(int n) {
  std::vector<int> v(static_cast<unsigned>(n), 1);
  int s = 0;
  for (int x : v) s += x;
  return s;
}
