# The language window (widgets) on top of the catalogue.
add_library(fl_localisation_widgets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/flagcombobox.h ${CMAKE_CURRENT_LIST_DIR}/flagcombobox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messagedialogwithcaptions.h ${CMAKE_CURRENT_LIST_DIR}/messagedialogwithcaptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translateform.h ${CMAKE_CURRENT_LIST_DIR}/translateform.cpp
)
target_link_libraries(fl_localisation_widgets PUBLIC fl_localisation fl_appcore fl_resources
  fl_platform_widgets Qt6::Widgets)
