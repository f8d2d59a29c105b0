# Files compiled into the executable as byte arrays. A module lists its files with
# pos_embed_files(<symbol prefix> <files...>); the generated sources join pos_core.
set(POS_EMBEDDED_SOURCES "" CACHE INTERNAL "")
