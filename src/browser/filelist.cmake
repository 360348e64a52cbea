target_sources(browser PRIVATE TFileListBox.cpp)
