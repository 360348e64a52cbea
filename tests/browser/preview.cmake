# Pictures, the preview control and the browse commands; each binary starts its own
# QApplication, on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
add_library(browser_preview_test_support STATIC PictureTestSupport.cpp)
target_link_libraries(browser_preview_test_support PUBLIC browser GTest::gtest Qt6::Widgets
                      PRIVATE platform_fs platform_ui)

function(add_preview_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE browser_preview_test_support browser browser_core imaging JPEG::JPEG Qt6::Test)
  gtest_discover_tests(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen DISCOVERY_TIMEOUT 30)
endfunction()

# The oracle tests run ImageMagick's convert and Debian's python3 with python3-pil.
add_preview_test(browser_picture_tests PictureTest.cpp PictureQtImageTest.cpp PictureOracleTest.cpp)
target_link_libraries(browser_picture_tests PRIVATE test_oracle)
add_preview_test(browser_timage_tests TImageTest.cpp)
add_preview_test(browser_commands_tests BrowseCommandsTest.cpp)
# The prefetch cache; its corpus takes in the sample photographs when scripts/sample-photos has them.
add_preview_test(browser_prefetch_tests PrefetchTest.cpp)
precompile_headers(browser_picture_tests <gtest/gtest.h> ${INTERLAYER_QT_WIDGETS_HEADERS})
