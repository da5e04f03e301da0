# The real HID backend: hidapi on hidraw for reports, libudev for hot-plug notices.
add_library(qxt_hidapi_backend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HidapiBackend.cpp ${CMAKE_CURRENT_LIST_DIR}/HidapiBackend.h
  ${CMAKE_CURRENT_LIST_DIR}/UdevMonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/UdevMonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbPort.cpp ${CMAKE_CURRENT_LIST_DIR}/UsbPort.h
)
qxt_library_headers(qxt_hidapi_backend device HEADERS HidapiBackend.h UdevMonitor.h UsbPort.h)
target_link_libraries(qxt_hidapi_backend
  PUBLIC qxt_hid_backend Qt6::Core
  PRIVATE PkgConfig::HIDAPI PkgConfig::UDEV
)
qxt_warnings(qxt_hidapi_backend)
