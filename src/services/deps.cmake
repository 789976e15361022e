# Libraries the import tracker, image pool and import statistics use.
target_link_libraries(services PUBLIC imaging repo)
target_link_libraries(services PUBLIC config)
