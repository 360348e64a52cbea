target_sources(browser PRIVATE QtImage.cpp Picture.cpp TImage.cpp BrowseCommands.cpp)
