# The desktop program's access to the business web service (expert list), as a library of its own.
# Qt's imported targets belong to the folder that finds them, so every includer finds them.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network)
if(TARGET vynclient_web)
  return()
endif()
add_library(vynclient_web STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ExpertInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebServiceHelp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebServiceHelp.h
  ${CMAKE_CURRENT_LIST_DIR}/WebServiceSettings.cpp)
set_target_properties(vynclient_web PROPERTIES AUTOMOC ON)
target_include_directories(vynclient_web PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vynclient_web PUBLIC Qt5::Core Qt5::Network)
