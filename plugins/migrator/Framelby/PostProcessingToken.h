#pragma once
// The token that tells the photo library that post-migration processing is needed: an XML
// property list holding a counter, in the library's PhotoData folder, owned by mobile. The
// token is valid while the counter is below 10. The answer that the token is absent is cached
// for the process until a token is written or the cache is invalidated.

#include <string>

void PLSetMigrationPostProcessingToken();
std::string tokenFullPath();
bool PLIsMigrationPostProcessingTokenSet();
bool PLIsMigrationPostProcessingTokenValid();
void PLIncrementMigrationPostProcessingToken();
void PLRemoveMigrationPostProcessingToken();
void PLInvalidateCachedMigrationPostProcessingTokenState();
