"""The Wine suite's scenarios, and where Wine departs from Windows.

Each scenario is a list of steps: host runs (agent-host.exe with its step words and
the lines it must print), registry changes made between them, and checks of what a
user would then find (registry values through `reg query`, the desktop shortcut
through lnkinfo). Scenarios marked for comparison also run on the Linux stand-in."""

from wineModel import *  # noqa: F401,F403  (the records and places the table is written in)

# Where Wine 8.0 departs from Windows, as measured here. A scenario names the ones
# it meets, with the differences each one explains.
WINE_DEPARTURES = {
    'redirection-capabilities':
        "IKnownFolder::GetRedirectionCapabilities is a stub answering 0xFFF00 (every deny "
        "bit, no allow bit). Wine's shell32 exports no SHSetFolderPathW by name, and its "
        "ordinal 232 (where Windows XP keeps it) is ExtractIconA; Wine reports Windows 10, "
        "so the support library sets a CSIDL folder through the known-folder manager as on "
        "Vista and later, asking it first as the plug-in does for Downloads. So every "
        "folder's redirection is refused with \"Redirection denied/not allowed\" and "
        "E_INVALIDARG: the folder neither moves into a share nor back out of one, and the "
        "record and first backup written for a redirect are taken back. The stand-in takes "
        "the same known-folder path (set-folder-path=by-ordinal) and allows these folders, "
        "as Windows does.",
    'get-connection':
        "WNetGetConnectionW never asks a network provider: for a letter Wine has no drive "
        "for (a letter mapped through the provider is one) it answers ERROR_BAD_DEVICE "
        "(1200), for one of its own drives ERROR_NOT_CONNECTED (2250). So unmapping the "
        "root's letter, which first asks where the letter points, answers FALSE and "
        "cancels nothing: the letter value and HKCU\\Network\\<letter> stay.",
    'remembered-enumeration':
        "WNetOpenEnumW(RESOURCE_REMEMBERED) answers ERROR_NOT_ENOUGH_MEMORY (8) while "
        "HKCU\\Network does not exist (a fresh prefix); Windows answers an empty "
        "enumeration. A map that cannot see every remembered connection maps nothing, so "
        "under Wine the first map of such a profile answers \"not handled\". The other "
        "scenarios give both sides an empty HKCU\\Network.",
    'no-network-provider':
        "With no network provider registered, WNetOpenEnumW(RESOURCE_REMEMBERED) answers "
        "ERROR_NO_NETWORK (1222), so a map that cannot list the remembered connections "
        "stops there (\"Failed to enumerate drives: 1222\"). Windows always has its own "
        "provider: it lists them, and it is the connection to a server nobody serves that "
        "fails (\"Failed to map drive 'Y': 67\"). Either way the map answers \"not handled\".",
    'untyped-remembered-connection':
        "WNetOpenEnumW(RESOURCE_REMEMBERED) skips a remembered connection that has no "
        "ConnectionType value, and WNetAddConnection2W then overwrites it: a user's "
        "remembered Y: (to another server) looked free, and Wine replaced it with ours. The "
        "stand-in lists every remembered connection, as Windows documents for "
        "RESOURCE_REMEMBERED, so the map takes the next free letter, X:, and leaves the "
        "user's Y: as it was.",
    'network-profile':
        "Wine's mpr remembers a connection under HKCU\\Network\\<letter> with "
        "ConnectionType, ProviderName, ProviderType, RemotePath and UserName only; "
        "Windows also writes DeferFlags.",
    'shared-hive':
        "Wine runs both containers as the prefix's user, so they share one "
        "HKEY_CURRENT_USER. On Windows the service container runs as LocalSystem, whose "
        "HKEY_CURRENT_USER is its own hive (HKEY_USERS\\.DEFAULT): the root a link "
        "remembers is written there, as the stand-in writes it, and the user's plug-in "
        "key is left as it was.",
}

# Measured too, and named in the checks where they show, but with no difference in
# what is compared: WNetGetLastErrorW is a stub (1222); GetProfileType answers a local
# profile (flags 0); GetLogicalDrives shows C: and Z:, so the highest free letter is
# Y:; MessageBoxW without a display fails at once with -1 (Windows documents 0);
# Wine's ShellLink stores a UNC target as the link's local base path where Windows
# writes a network location; Wine names the Videos value "My Videos" where Windows
# has "My Video"; WNetCancelConnection2W leaves a remembered connection in place when
# the provider answers "not connected" (Windows removes it). Before the support
# library asked for the capabilities, Wine's IKnownFolder::SetPath was reached for the
# CSIDL folders: it answered S_OK but wrote the new location as REG_SZ under the folder
# id's own value name instead of the CSIDL's, and failed with 0x80070003 while the
# folder's current location could not be reached.


# --- the scenarios ---------------------------------------------------------------

ALL_CAPS = 'capabilities: 13 8 9 10 11 29 28'
# A translation a file name cannot hold as it is: ':' would open an alternate data stream
# and '..\\' would climb out of the desktop; both become '_' in the file name only.
ODD_NAME = {'sharedfolders.name': 'Dossiers partag\u00e9s : ..\\..\\Ostrel'}
ODD_FILE = 'Dossiers partag\u00e9s _ .._.._Ostrel.lnk'
LINK_OPT = 'linkRootTesselShare'
# Display names a file name cannot be as they are, and the shortcut each makes:
# (label, about, display name, file on the desktop, files that must not be there,
# whether lnkinfo shows the description as it is).
# "C:\users\Public\Desktop\" leaves 231 units of MAX_PATH before ".lnk".
LINK_NAMES = [
    ('device', 'a device name with an extension takes the default file',
     'nul.txt', LINK_NAME, ['nul.txt.lnk'], True),
    ('device-blanks', 'a device name before blanks and a dot takes the default file',
     'COM1 .x', LINK_NAME, ['COM1 .x.lnk'], True),
    ('not-a-device', 'a name that only begins like a device is a file of its own',
     'CONSOLE', 'CONSOLE.lnk', [LINK_NAME], True),
    ('default-file-name', 'a name spelling the default file name is a file of its own',
     'Ostrel Shared Folders.lnk', 'Ostrel Shared Folders.lnk.lnk', [LINK_NAME], True),
    ('blank', 'a name of blanks takes the default file', '\t', LINK_NAME, [], True),
    ('trimmed', 'blanks around a name are not part of the file name',
     '\t Dossiers partag\u00e9s ', 'Dossiers partag\u00e9s.lnk', [LINK_NAME], True),
    ('long', 'a long name is cut to fit, never inside a surrogate pair',
     # lnkinfo decodes a surrogate pair wrongly (U+1F600 shows as U+1F201), though
     # the file holds it right; the stand-in's own reader checks that description.
     'a' * 230 + '\U0001F600' + 'b' * 69, 'a' * 230 + '.lnk', [LINK_NAME], False),
]

# A user's own remembered connection, to a server our provider does not serve.
USER_NAS = r'\\user-nas\Backup'
MAP_OPT = 'mapRootTesselShare'
PROVIDER = {'ProviderName': sz('Tessel Shares'), 'ProviderType': dword(0x00FE0000),
            'ConnectionType': dword(1), 'UserName': sz('')}

# The folders that a CSIDL names: tag, "User Shell Folders" value, the profile folder,
# the folder id under whose name Wine writes a new location, and whether Wine's prefix
# has the value (it names the Videos one "My Videos").
CSIDL_FOLDERS = [
    ('desktop', 'Desktop', 'Desktop', '{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}', True),
    ('documents', 'Personal', 'Documents', '{FDD39AD0-238F-46AF-ADB4-6C85480369C7}', True),
    ('music', 'My Music', 'Music', '{4BD8D571-6D19-48D3-BE97-422220080E43}', True),
    ('pictures', 'My Pictures', 'Pictures', '{33E28130-4E1E-4676-835A-98395C3BC3BB}', True),
    ('movies', 'My Video', 'Videos', '{18989B1D-99B5-455B-841C-AB7C74E4DDFC}', False),
]
DOWNLOADS = '{374DE290-123F-4565-9164-39C4925E467B}'


# Patterns of the differences a departure explains, matched against
# "step N: LABEL: Wine: WHAT, stand-in: WHAT" (WHAT is the value after the step, or
# "unchanged", or "gone").
def kept(name):
    """Wine left the folder's own value as it was; the stand-in changed it."""
    return '*User Shell Folders : %s: Wine: unchanged, stand-in: *' % name


def unrecorded(name):
    """Wine's set failed, so no record was written; the stand-in's set succeeded
    and the record stays."""
    return '*Shell Folder Target : %s: Wine: unchanged, stand-in: *' % name


# The record is written only once the folder has moved: where Wine's set fails,
# its key is never made.
UNRECORDED_KEY = '*\\Shell Folder Target: Wine: unchanged, stand-in: (key)'


def unbacked(name):
    """Wine's set failed, so the first backup taken for it was taken back; the
    stand-in's set succeeded and the backup stays."""
    return '*Shell Folder Backup : %s: Wine: unchanged, stand-in: *' % name


def logged_by_wine(*texts):
    """Log lines Wine's run wrote and the stand-in's did not."""
    return ['*: log line: Wine only: ' + text for text in texts]


def logged_by_stand_in(*texts):
    return ['*: log line: stand-in only: ' + text for text in texts]


DENIED = 'Win32U_SHSetFolderPath: Redirection denied/not allowed'


def refused(tag, value, share='Media'):
    """Wine refused to move a CSIDL folder into a share; the stand-in moved it."""
    return [kept(value), unrecorded(value), UNRECORDED_KEY, unbacked(value),
            *logged_by_wine(DENIED,
                            'TUWin32SetShellRedir: Could not set special windows folder %s.' % value,
                            'Could not redirect windows shell folder for tag %s to tessel share: %s'
                            % (tag, share))]


def known_folders(*rows):
    return {'redirection-capabilities': [p for r in rows for p in refused(r[0], r[1])]}


DEFER_FLAGS = r'*\Network\? : DeferFlags: Wine: unchanged, stand-in: REG_DWORD 0x4'

# What a link remembers lands in the user's plug-in key under Wine, and in
# LocalSystem's hive, which is not compared, on the stand-in.
LINK_REMEMBERS = {'shared-hive': [
    r'step *: HKEY_CURRENT_USER\Software\Ostrel, Inc.\Ostrel Tools*: Wine: (key), stand-in: unchanged',
    r'step *: *\MRU RootShare : (Default): Wine: REG_SZ *, stand-in: unchanged']}


def redirect_and_restore(tag, value, folder, folder_id, in_prefix):
    registered = esz('%USERPROFILE%\\' + folder) if in_prefix else None
    # Under Wine the redirect is refused: nothing of it is kept, and the folder stays.
    return Scenario(
        'redirect-' + tag,
        'redirect %s into the share Media and restore it; Wine refuses the redirection' % tag,
        [Host('otusr', rpc('%s 1 5 Media' % tag), [ok()], log=[DENIED], nolog=PROMPT_TEXTS),
         Values(BACKUP_KEY, {value: None}, exact=True),
         Values(PENDING_KEY, {value: None}, exact=True),
         NoKey(TARGET_KEY),
         Values(USF_KEY, {value: registered, folder_id: None}),
         Host('otusr', rpc('%s 0' % tag), [ok()]),
         Values(BACKUP_KEY, {value: None}, exact=True),
         NoKey(TARGET_KEY),
         Values(USF_KEY, {value: registered})],
        departs=known_folders((tag, value, folder, folder_id)))


SCENARIOS = [
    # Capabilities and loading.
    Scenario('capabilities-service', 'the service container offers the desktop link',
             [Host('otsvc', ['capabilities'], ['capabilities: 12'])]),
    Scenario('capabilities-user', 'the user container offers the drive letter and every folder',
             [Host('otusr', ['capabilities'], [ALL_CAPS])]),
    Scenario('refused-containers', 'any other container name does not load the plug-in',
             [Host(name, ['capabilities'], ['plugin: not loaded'], rc=3)
              for name in ('other', 'otsvcx', 'otus', 'OTUSR', 'otusr ')]),
    # COM delivers a call from another apartment into the host's thread as a window
    # message: the host's main loop must dispatch them. Windows only.
    Scenario('message-pump', "the host's main loop answers a window message sent from another thread",
             [Host('otusr', ['--check-message-pump', 'capabilities'],
                   [ALL_CAPS, 'message pump: a message sent from another thread was answered'])],
             compare=False),
    # One GLib: an agent whose GLib has another module name would give the plug-in
    # a second one, whose main context nobody runs. A copy of GLib loaded under
    # another name keeps the plug-in out, naming both; a copy of another library
    # does not. Windows only: the stand-in's modules have Linux names (it shows
    # the same refusal in its own tests).
    Scenario('second-glib', 'a second GLib in the agent keeps the plug-in out, naming both copies',
             [Host(container, ['capabilities'], ['plugin: not loaded'], rc=3,
                   preload=('libglib-2.0-0.dll', 'glib-second.dll'),
                   log=['ToolsOnLoad: Not loading the tesselUsability plugin because GLib is loaded twice: ',
                        '\\libglib-2.0-0.dll, which the plugin uses, and ', '\\glib-second.dll.'])
              for container in ('otsvc', 'otusr')]
             + [Host('otusr', ['capabilities'], [ALL_CAPS], preload=('tesselNetProvider.dll', 'other-library.dll'),
                     nolog=['GLib is loaded twice'])],
             compare=False),
    # The apartment the plug-in made is the plug-in's to pump; one the agent made is
    # the agent's. Both through an agent that does not pump. Windows only.
    Scenario('message-pump-plugin-apartment',
             "an agent that pumps nothing: the plug-in pumps the apartment it made",
             [Host('otusr', ['--no-message-pump', '--check-message-pump', 'capabilities'],
                   [ALL_CAPS, 'message pump: a message sent from another thread was answered'])],
             compare=False),
    Scenario('message-pump-agent-apartment',
             "an agent that made the apartment and pumps nothing: the plug-in leaves it so",
             [Host('otusr', ['--com-initialized', '--no-message-pump', '--check-message-pump',
                             'capabilities'],
                   [ALL_CAPS, 'message pump: a message sent from another thread was not answered'])],
             compare=False),
    # The agent unloads the plug-in after a redirect. Where the folder moves, the log-off
    # prompt waits for an answer (under a display of its own), its thread keeps the DLL
    # loaded until it has ended, then lets it go: so on the stand-in, with its real
    # dlclose. Wine refuses every folder's move, so no prompt starts and the DLL goes at
    # once; the unload itself is shown sound on both architectures.
    Scenario('unload-while-prompting', 'the agent unloads the plug-in while the log-off prompt shows',
             [Host('otusr', ['--unload'] + rpc('documents 1 5 Media'),
                   [ok(), "unload: the plug-in's module is unloaded",
                    "threads done: the plug-in's module is unloaded"],
                   log=[DENIED], nolog=PROMPT_TEXTS)],
             setup=Setup(display=True),
             departs={'redirection-capabilities': [
                 *refused('documents', 'Personal'),
                 'step 1: reply: Wine: * | unload: the plug-in\'s module is unloaded | *, '
                 'stand-in: * | unload: the plug-in\'s module is still loaded | *',
                 *logged_by_stand_in('DisplayMessageAndLogUserOffThread: User canceled log off.')]}),
    # Wine gives its processes the elevated half of a split token, as an agent that
    # started the user container elevated would: the map says so and maps as before.
    Scenario('map-elevated-token', 'an elevated user container names the hidden letter and maps it',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')],
                   log=["UserSetOptionCb: The user container's token is elevated: the drive letter "
                        "will not be visible to Explorer unless linked connections are enabled."]),
              Values(NETWORK_KEY + r'\Y', dict(PROVIDER, RemotePath=sz(ROOT))),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y')})],
             departs={'network-profile': [DEFER_FLAGS]}),
    Scenario('not-hosted', 'a hypervisor reporting another product keeps the plug-in out',
             [Host('otsvc', ['capabilities'], ['plugin: not loaded'], rc=3),
              Host('otusr', ['capabilities'], ['plugin: not loaded'], rc=3)],
             setup=Setup(product='other')),
    Scenario('hosted', 'a hosted product loads the plug-in',
             [Host('otsvc', ['capabilities'], ['capabilities: 12'])],
             setup=Setup(product='hosted')),
    Scenario('pending-reboot', 'a reboot pending for ottessel hides the folders and ignores redirects',
             [Host('otusr', ['capabilities'], ['capabilities: 13']),
              Host('otusr', rpc('documents 1 5 Media'), [ok()],
                   log=['folder redirection is disabled for this user account']),
              NoKey(BACKUP_KEY),
              Change([RegSet(REBOOT_KEY, 'Components', 'REG_SZ', 'otdrivers')]),
              Host('otusr', ['capabilities'], [ALL_CAPS])],
             setup=Setup(registry=[RegSet(REBOOT_KEY, 'Components', 'REG_SZ', 'otdrivers ottessel')])),

    # The desktop link.
    Scenario('link-unlink', 'link the shares root on the all-users desktop, then remove it',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')]),
              Link(target=ROOT, description='Ostrel Shared Folders'),
              Values(MRU_KEY, {'': sz(ROOT)}, exact=True),
              Host('otsvc', option(LINK_OPT, '0'), [handled(LINK_OPT, '0')]),
              Link(present=False),
              Values(MRU_KEY, {'': sz(ROOT)}, exact=True)],
             departs=LINK_REMEMBERS),
    Scenario('link-refresh', 'linking again points the shortcut at the current root',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')]),
              Link(target=r'\\tessel-host\Old Root'),
              Change([RegSet(HELPER_KEY, 'DefaultRoot', 'REG_SZ', ROOT)]),
              Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')]),
              Link(target=ROOT, description='Ostrel Shared Folders'),
              Values(MRU_KEY, {'': sz(ROOT)})],
             setup=Setup(default_root=r'\\tessel-host\Old Root'), departs=LINK_REMEMBERS),
    Scenario('link-refused-values', 'only 1 and 0 are link requests; unlinking nothing succeeds',
             [Host('otsvc', option(LINK_OPT, '2') + option(LINK_OPT, '1 ') + option(LINK_OPT, '')
                   + option(MAP_OPT, '1') + option(LINK_OPT, '0'),
                   [handled(LINK_OPT, '2', False), handled(LINK_OPT, '1 ', False),
                    handled(LINK_OPT, '', False), handled(MAP_OPT, '1', False),
                    handled(LINK_OPT, '0')]),
              Link(present=False),
              NoKey(PLUGIN_KEY)]),
    Scenario('link-odd-translation', 'a translated name holding ":" and "\\" stays one file on the desktop',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')], messages=ODD_NAME),
              Link(name=ODD_FILE, target=ROOT, description=ODD_NAME['sharedfolders.name']),
              Host('otsvc', option(LINK_OPT, '0'), [handled(LINK_OPT, '0')], messages=ODD_NAME),
              Link(name=ODD_FILE, present=False)],
             departs=LINK_REMEMBERS),
    Scenario('link-without-root', 'no shares root to link to: not handled, nothing written',
             [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1', False)],
                   log=['TUPlatformLinkRootShare: Could not get the TESSEL Default Root Path.']),
              Link(present=False),
              NoKey(MRU_KEY)],
             setup=Setup(default_root='')),

    # The shortcut's file name: trimmed, never a device, cut to fit MAX_PATH; the
    # description keeps the display name as it is.
    *[Scenario('link-name-' + label, about,
               [Host('otsvc', option(LINK_OPT, '1'), [handled(LINK_OPT, '1')],
                     messages={'sharedfolders.name': name}),
                Link(name=file, target=ROOT, description=name if described else None),
                *[Link(name=other, present=False) for other in absent],
                Host('otsvc', option(LINK_OPT, '0'), [handled(LINK_OPT, '0')],
                     messages={'sharedfolders.name': name}),
                Link(name=file, present=False)],
               departs=LINK_REMEMBERS)
      for label, about, name, file, absent, described in LINK_NAMES],

    # The drive letter.
    Scenario('map-unmap', 'map the root to the highest free letter, then unmap it',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')],
                   nolog=['Failed to enumerate drives']),
              Values(NETWORK_KEY + r'\Y', dict(PROVIDER, RemotePath=sz(ROOT))),
              # The letter, and the root it maps beside it.
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y'), 'mappedDriveRoot': sz(ROOT)}),
              Values(MRU_KEY, {'': sz(ROOT)}),
              Host('otusr', option(MAP_OPT, '0'), [handled(MAP_OPT, '0', False)]),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y')}),
              Values(NETWORK_KEY + r'\Y', {'RemotePath': sz(ROOT)})],
             departs={'get-connection': ['step 2: reply: Wine: option mapRootTesselShare=0: not handled (exit 0), '
                                         'stand-in: option mapRootTesselShare=0: handled (exit 0)',
                                         r'step 2: *\Network\Y*: Wine: *, stand-in: unchanged',
                                         'step 2: *Tessel Usability : mappedDriveLetter: Wine: REG_SZ "Y", stand-in: unchanged',
                                         'step 2: *Tessel Usability : mappedDriveRoot: Wine: REG_SZ *, stand-in: unchanged'],
                      'network-profile': [DEFER_FLAGS]}),
    Scenario('map-again', 'a root that is already a remembered connection is mapped, no letter written',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              Change([RegDelete(PLUGIN_KEY, 'mappedDriveLetter')]),
              Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              Values(PLUGIN_KEY, {'mappedDriveLetter': None}),
              NoKey(NETWORK_KEY + r'\X')],
             departs={'network-profile': [DEFER_FLAGS]}),
    Scenario('map-without-provider', 'no network provider: the map fails and the root is still remembered',
             # With no provider the remembered connections cannot be listed, and a
             # map that cannot see them all maps nothing.
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1', False)],
                   log=['MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 1222']),
              NoKey(NETWORK_KEY + r'\Y'),
              Values(PLUGIN_KEY, {'mappedDriveLetter': None}),
              Values(MRU_KEY, {'': sz(ROOT)})],
             setup=Setup(provider=False),
             departs={'no-network-provider': [
                 *logged_by_wine('MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 1222'),
                 *logged_by_stand_in("MapDrive_MapDrive: Failed to map drive 'Y': 67")]}),
    Scenario('map-without-network-key', 'a profile without HKCU\\Network: Wine cannot list remembered connections',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1', False)],
                   log=['MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 8']),
              NoKey(NETWORK_KEY),
              Values(PLUGIN_KEY, {'mappedDriveLetter': None, 'mappedDriveRoot': None}),
              Values(MRU_KEY, {'': sz(ROOT)})],
             setup=Setup(network_key=False),
             departs={'remembered-enumeration': [
                 'step 1: reply: Wine: option mapRootTesselShare=1: not handled (exit 0), '
                 'stand-in: option mapRootTesselShare=1: handled (exit 0)',
                 *logged_by_wine('MapDriveEnumerateNetworkDrives: Failed to enumerate drives: 8'),
                 r'step 1: HKEY_CURRENT_USER\Network*: Wine: unchanged, stand-in: *',
                 'step 1: *Tessel Usability*: Wine: unchanged, stand-in: *']}),
    Scenario('map-other-server', 'a root on a server the provider does not serve cannot be mapped',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1', False)],
                   log=["MapDrive_MapDrive: Failed to map drive 'Y': 67"]),
              NoKey(NETWORK_KEY + r'\Y'),
              Values(MRU_KEY, {'': sz(r'\\elsewhere\Shared Folders')})],
             setup=Setup(default_root=r'\\elsewhere\Shared Folders')),
    Scenario('map-moved-root', 'mapping after the root moved first tries to unmap the old letter',
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              Change([RegSet(HELPER_KEY, 'DefaultRoot', 'REG_SZ', r'\\tessel-host\Moved Root')]),
              # Under Wine the old letter cannot be dropped, and a second letter would
              # leave it ours with nothing naming it: the new root is not mapped.
              Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1', False)]),
              NoKey(NETWORK_KEY + r'\X'),
              Values(NETWORK_KEY + r'\Y', {'RemotePath': sz(ROOT)}),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y'), 'mappedDriveRoot': sz(ROOT)}),
              Values(MRU_KEY, {'': sz(ROOT)})],
             departs={'get-connection': ['step 2: reply: Wine: option mapRootTesselShare=1: not handled (exit 0), '
                                         'stand-in: option mapRootTesselShare=1: handled (exit 0)',
                                         r'step 2: *\Network\Y : RemotePath: Wine: *, stand-in: *',
                                         'step 2: *Tessel Usability : mappedDriveRoot: Wine: *, stand-in: *',
                                         r'step 2: *\MRU RootShare : (Default): Wine: *, stand-in: *'],
                      'network-profile': [DEFER_FLAGS]}),
    Scenario('map-beside-untyped-connection',
             "a user's remembered Y: without ConnectionType: Wine takes the letter for a free one",
             [Host('otusr', option(MAP_OPT, '1'), [handled(MAP_OPT, '1')]),
              # Under Wine the user's connection is gone; the stand-in maps X: beside it.
              Values(NETWORK_KEY + r'\Y', {'RemotePath': sz(ROOT), 'ConnectionType': dword(1)}),
              NoKey(NETWORK_KEY + r'\X'),
              Values(PLUGIN_KEY, {'mappedDriveLetter': sz('Y')})],
             setup=Setup(registry=[RegSet(NETWORK_KEY + r'\Y', 'RemotePath', 'REG_SZ', USER_NAS),
                                   RegSet(NETWORK_KEY + r'\Y', 'UserName', 'REG_SZ', ''),
                                   RegSet(NETWORK_KEY + r'\Y', 'ProviderName', 'REG_SZ', 'Tessel Shares'),
                                   RegSet(NETWORK_KEY + r'\Y', 'ProviderType', 'REG_DWORD', 0x00FE0000)]),
             departs={'untyped-remembered-connection': [
                 r'step 1: *\Network\X*: Wine: unchanged, stand-in: *',
                 r'step 1: *\Network\Y : ConnectionType: Wine: REG_DWORD 0x1, stand-in: unchanged',
                 r'step 1: *\Network\Y : RemotePath: Wine: REG_SZ "%s", stand-in: unchanged' % ROOT,
                 'step 1: *Tessel Usability : mappedDriveLetter: Wine: REG_SZ "Y", stand-in: REG_SZ "X"']}),
    Scenario('unmap-never-mapped', 'unmapping with no remembered letter is not handled',
             [Host('otusr', option(MAP_OPT, '0'), [handled(MAP_OPT, '0', False)]),
              NoKey(PLUGIN_KEY)]),
    Scenario('map-other-values', 'other map values are handled and do nothing; the link option is not ours',
             [Host('otusr', option(MAP_OPT, '2') + option(MAP_OPT, 'yes') + option(MAP_OPT, '1 ')
                   + option(LINK_OPT, '1'),
                   [handled(MAP_OPT, '2'), handled(MAP_OPT, 'yes'), handled(MAP_OPT, '1 '),
                    handled(LINK_OPT, '1', False)]),
              Values(NETWORK_KEY, {}, exact=True),
              NoKey(NETWORK_KEY + r'\Z'),
              NoKey(PLUGIN_KEY),
              Link(present=False)]),

    # Shell folders.
    *[redirect_and_restore(*row) for row in CSIDL_FOLDERS],
    Scenario('redirect-downloads', 'Downloads is a known folder; Wine denies its redirection',
             [Host('otusr', rpc('downloads 1 5 Media'), [ok()],
                   log=['TUWin32SetPathForFolderId: Redirection denied/not allowed',
                        'Could not redirect windows shell folder for tag downloads to tessel share: Media']),
              # The set fails: the first backup taken for it and the location being set
              # are both taken back, and no record is written, so nothing is left to
              # misread later.
              Values(BACKUP_KEY, {DOWNLOADS: None}, exact=True),
              Values(PENDING_KEY, {DOWNLOADS: None}, exact=True),
              NoKey(TARGET_KEY),
              Values(USF_KEY, {DOWNLOADS: esz(r'%USERPROFILE%\Downloads')})],
             departs={'redirection-capabilities': [
                 kept(DOWNLOADS), unrecorded(DOWNLOADS), UNRECORDED_KEY, unbacked(DOWNLOADS),
                 *logged_by_wine('TUWin32SetPathForFolderId: Redirection denied/not allowed',
                                 'TUWin32SetShellRedir: Could not set special windows folder %s.' % DOWNLOADS,
                                 'Could not redirect windows shell folder for tag downloads to tessel share: Media')]}),
    Scenario('redirect-documents-writes-my-music', 'redirecting Documents first registers My Music where it is missing',
             [Host('otusr', rpc('documents 1 5 Media'), [ok()],
                   log=['TUWin32SetMyMusicKeyIfEnablingDocuments: My Music shell folder path of C:\\', DENIED]),
              Values(USF_KEY, {'My Music': esz(r'%USERPROFILE%\Music')}),
              # Wine refuses to move Documents: neither backup nor record stays.
              Values(BACKUP_KEY, {'Personal': None}, exact=True),
              NoKey(TARGET_KEY)],
             setup=Setup(registry=[RegDelete(USF_KEY, 'My Music')]),
             departs=known_folders(CSIDL_FOLDERS[1])),
    Scenario('redirect-keeps-earlier-backup', 'a folder already in the shares keeps its earlier backup',
             [Host('otusr', rpc('documents 1 5 Media'), [ok()], log=[DENIED]),
              Values(BACKUP_KEY, {'Personal': esz(r'D:\Papers')}, exact=True)],
             setup=Setup(registry=[RegSet(USF_KEY, 'Personal', 'REG_EXPAND_SZ', ROOT + r'\Old'),
                                   RegSet(BACKUP_KEY, 'Personal', 'REG_EXPAND_SZ', r'D:\Papers')]),
             # Wine refuses the move, so no record is made; the earlier backup stays.
             departs={'redirection-capabilities': [
                 kept('Personal'), unrecorded('Personal'), UNRECORDED_KEY,
                 *logged_by_wine(DENIED,
                                 'TUWin32SetShellRedir: Could not set special windows folder Personal.',
                                 'Could not redirect windows shell folder for tag documents to tessel share: Media')]}),
    Scenario('restore-from-share', 'a folder in the shares goes back to its backup',
             [Host('otusr', rpc('documents 0'), [ok()],
                   # Wine refuses to move the folder back.
                   log=[DENIED,
                        'TUWin32RestoreShellRedirKey: Could not set special windows folder Personal.',
                        'Could not redirect windows shell folder for tag documents to backed up value.']),
              Values(BACKUP_KEY, {'Personal': esz(r'%USERPROFILE%\Documents')}),
              Values(USF_KEY, {'Personal': esz(ROOT + r'\Media')})],
             setup=Setup(registry=[RegSet(USF_KEY, 'Personal', 'REG_EXPAND_SZ', ROOT + r'\Media'),
                                   RegSet(BACKUP_KEY, 'Personal', 'REG_EXPAND_SZ', r'%USERPROFILE%\Documents')]),
             departs={'redirection-capabilities': [
                 kept('Personal'), '*Shell Folder Backup : Personal: Wine: unchanged, stand-in: gone',
                 *logged_by_wine(DENIED, 'TUWin32RestoreShellRedirKey: Could not set special windows folder Personal.',
                                 'Could not redirect windows shell folder for tag documents to backed up value.')]}),
    # The user's own Desktop is already in the share asked for: nothing moves and
    # nothing is written, so no record can later name it without its backup.
    Scenario('redirect-into-own-location', "a folder already in the share asked for is left as it is, nothing written",
             [Host('otusr', rpc('desktop 1 5 Media'), [ok()]),
              NoKey(BACKUP_KEY), NoKey(TARGET_KEY), NoKey(PENDING_KEY),
              Values(USF_KEY, {'Desktop': esz(ROOT + r'\Media')})],
             setup=Setup(registry=[RegSet(USF_KEY, 'Desktop', 'REG_EXPAND_SZ', ROOT + r'\Media')])),
    # A record of another type than a text is none of ours: logged and taken as
    # missing, so the redirect goes on (and Wine refuses the move; the stand-in's
    # run writes a record of its own).
    Scenario('redirect-over-record-of-wrong-type', 'a record that is no text is ignored, and the redirect goes on',
             [Host('otusr', rpc('desktop 1 5 Media'), [ok()], nolog=PROMPT_TEXTS,
                   log=['TUPlatformRedirectShellToTessel: Ignoring the location set for special windows '
                        'folder Desktop: it is not a text.', DENIED]),
              Values(BACKUP_KEY, {'Desktop': None}, exact=True),
              Values(TARGET_KEY, {'Desktop': dword(7)}, exact=True),
              Values(PENDING_KEY, {}, exact=True)],
             setup=Setup(registry=[RegSet(TARGET_KEY, 'Desktop', 'REG_DWORD', 7)]),
             departs=known_folders(CSIDL_FOLDERS[0])),
    Scenario('redirect-share-names', 'share names with spaces are read by their length; entries follow one another',
             # Both entries are read, and Wine refuses both moves (the stand-in's
             # run shows each folder in its own share).
             [Host('otusr', rpc('pictures 1 9 My Photos movies 1 5 Media'), [ok()],
                   log=['Could not redirect windows shell folder for tag pictures to tessel share: My Photos',
                        'Could not redirect windows shell folder for tag movies to tessel share: Media']),
              Values(BACKUP_KEY, {}, exact=True),
              NoKey(TARGET_KEY),
              Values(USF_KEY, {'My Pictures': esz(r'%USERPROFILE%\Pictures')})],
             departs={'redirection-capabilities': refused('pictures', 'My Pictures', 'My Photos')
                      + refused('movies', 'My Video')}),
    Scenario('redirect-malformed', 'malformed redirect arguments are refused and change nothing',
             [Host('otusr',
                   rpc('documents') + rpc('documents x') + rpc('documents 1') + rpc('documents 1 x')
                   + rpc('documents 1 50 Media') + rpc('documents 1 4294967295 M')
                   + rpc('documents 99999999999 5 Media') + rpc('') + rpc('nosuchtag 0')
                   + rpc('Documents 0') + rpc('desktop 0'),
                   [failed('Invalid arguments. Expected enable / disable flag.'),
                    failed('Invalid arguments. Expected enable / disable flag.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected bytes for tesselShare.'),
                    failed('Invalid arguments. Expected enable / disable flag.'),
                    ok(), ok(), ok(), ok()],
                   log=['Could not redirect windows shell folder for tag nosuchtag to backed up value.',
                        'Could not redirect windows shell folder for tag Documents to backed up value.']),
              NoKey(BACKUP_KEY)]),
    Scenario('redirect-stops-at-malformed-entry', 'a malformed entry stops the command after the entries before it',
             # The desktop entry before it is carried out (and refused under Wine).
             [Host('otusr', rpc('desktop 1 5 Media music'),
                   [failed('Invalid arguments. Expected enable / disable flag.')],
                   log=[DENIED], nolog=PROMPT_TEXTS),
              Values(BACKUP_KEY, {'Desktop': None}, exact=True)],
             departs=known_folders(CSIDL_FOLDERS[0])),
]


