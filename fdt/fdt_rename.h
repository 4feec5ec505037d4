// Gives this implementation's entry points other link names, so that it can
// be linked into one program together with libfdt for comparison. Enabled by
// FDT_OURS_PREFIX only.
#pragma once

#define fdt_check_header ours_fdt_check_header
#define fdt_offset_ptr ours_fdt_offset_ptr
#define fdt_next_tag ours_fdt_next_tag
#define fdt_next_node ours_fdt_next_node
#define fdt_get_string ours_fdt_get_string
#define fdt_string ours_fdt_string
#define fdt_get_name ours_fdt_get_name
#define fdt_subnode_offset_namelen ours_fdt_subnode_offset_namelen
#define fdt_path_offset ours_fdt_path_offset
#define fdt_getprop ours_fdt_getprop
#define fdt_subnode_offset ours_fdt_subnode_offset
#define fdt_num_mem_rsv ours_fdt_num_mem_rsv
#define fdt_open_into ours_fdt_open_into
#define fdt_create_empty_tree ours_fdt_create_empty_tree
#define fdt_add_subnode ours_fdt_add_subnode
#define fdt_setprop ours_fdt_setprop
#define fdt_setprop_inplace ours_fdt_setprop_inplace
#define fdt_del_mem_rsv ours_fdt_del_mem_rsv
#define fdt_pack ours_fdt_pack
