target_sources(browser PRIVATE QtImage.cpp Picture.cpp Graphics.cpp TImage.cpp BrowseCommands.cpp PrefetchCache.cpp)
