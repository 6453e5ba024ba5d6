// Never compiles: the order side does not use the market, so the build hides the market's
// headers from it. The test LayeringRefusesAWrongWayInclude checks that it is refused.
#include "market/market_feed.h"
