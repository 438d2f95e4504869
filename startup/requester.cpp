// The one-button requester titled "AmigaAMP Plugin".
#include "platform/intuition/intuition.h"
#include "startup/startup.h"

// Both strings are format strings and no arguments are passed with them, so a literal percent sign
// in either must be doubled.
void showRequester(CONST_STRPTR text, CONST_STRPTR buttonText) {
    EasyStruct request = {
        .es_StructSize = sizeof(EasyStruct),
        .es_Flags = 0,
        .es_Title = "AmigaAMP Plugin",
        .es_TextFormat = text,
        .es_GadgetFormat = buttonText,
    };
    EasyRequestArgs(nullptr, &request, nullptr, nullptr);
}
