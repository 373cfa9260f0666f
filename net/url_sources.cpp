// Boost.URL's compiled part: the library is header-only once one translation unit of the program
// includes its sources, and this is that unit (outside the unity build, whose other files must not
// see Boost.URL's internal names).
#include <boost/url/src.hpp>
