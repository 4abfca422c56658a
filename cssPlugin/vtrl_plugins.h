// The plugins wipexa is built with, in the order they register: the base "cssd", its extensions
// M_K, J_W and SMART, then the base "RAID". The program hands this list to the library, so a
// plugin left out of the build fails the program's link instead of vanishing from it.
#pragma once

#include <iterator>

#include "cssd.h"
#include "j_w_plugin.h"
#include "m_k_plugin.h"
#include "raid_plugin.h"
#include "smart_plugin.h"

inline constexpr VtrlPluginEntryPoint kVtrlPlugins[] = {cssdVtrlInitPlugin, M_KVtrlInitPlugin, J_WVtrlInitPlugin,
                                                        SMARTVtrlInitPlugin, RAIDVtrlInitPlugin};
static_assert(std::size(kVtrlPlugins) <= VTRL_PLUGIN_ENTRY_POINT_COUNT);
