/*
 * Exits with 0 only if index -1 reads the last of three filled elements.
 */
#include <Ostrel/Utility.hpp>

#include <iostream>

int main()
{
    auto v = Ostrel::make_vector(3);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(i);
    std::cout << Ostrel::str_join(", ", "size", std::to_string(v.size())) << "\n";
    return v(-1) == 2.0 ? 0 : 1;
}
