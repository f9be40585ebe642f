find_package(prometheus-cpp CONFIG REQUIRED)
add_library(kel_server_metrics ${CMAKE_CURRENT_LIST_DIR}/metrics.cpp)
target_link_libraries(kel_server_metrics PUBLIC platform_http PRIVATE prometheus-cpp::core)

add_library(kel_server_routes ${CMAKE_CURRENT_LIST_DIR}/routes.cpp)
target_link_libraries(kel_server_routes PUBLIC platform_http_files kel_server_metrics)

add_library(kel_server_jobs ${CMAKE_CURRENT_LIST_DIR}/jobs.cpp)
target_link_libraries(kel_server_jobs PUBLIC platform_scheduler platform_core PRIVATE platform_log)

add_library(kel_server_health ${CMAKE_CURRENT_LIST_DIR}/health.cpp)
target_link_libraries(kel_server_health PUBLIC platform_http platform_core)
