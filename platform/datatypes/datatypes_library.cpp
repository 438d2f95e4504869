// datatypes: the library's start and stop. Decoding needs no global state,
// so there is nothing to bring up; the count only pairs the calls.
#include "platform/libraries/standins.h"

namespace {
int datatypesUsers = 0;
}

bool datatypesStart() {
    ++datatypesUsers;
    return true;
}

void datatypesStop() {
    if (datatypesUsers > 0) --datatypesUsers;
}
