#include "links/tagscan.h"

bool nextTagText(TagReader&, char* tag)
{
    tag[0] = '\0';
    return false;
}

char* nextToken(char*, char**) { return nullptr; }

RefKind scanTag(char*, char* appletBuffer, const char** ref)
{
    appletBuffer[0] = '\0';
    *ref = nullptr;
    return REF_NONE;
}
