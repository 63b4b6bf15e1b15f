'''NetworkManager stand-in for the private-network tests.

python-dbusmock's own NetworkManager template, plus what the live switch
uses and the stock template lacks: Ethernet devices that each run an applied
connection (Device.GetAppliedConnection, Device.Reapply with its version id),
active connections that say which device carries the default route, and for
the test a log of every change asked for, a dump of the running settings and
a simulated restart of the PC.

Parameters (JSON):
  devices: [{"name": "eth0", "addresses": ["10.1.2.3/16"], "method": "auto",
             "default": true, "connected": true, "managed": true}]
  deny:    true makes every Reapply fail as polkit refusing would
'''

import json

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
# The stock template's methods (AddEthernetDevice and the rest) come along.
from dbusmock.templates.networkmanager import *  # noqa: F401,F403
from dbusmock.templates import networkmanager as stock

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

DEVICE_IFACE = stock.DEVICE_IFACE
ACTIVE_IFACE = stock.ACTIVE_CONNECTION_IFACE
MANAGER_OBJ = stock.MANAGER_OBJ
MANAGER_IFACE = stock.MANAGER_IFACE

# Every GetAppliedConnection and Reapply, in order, as text.
CALLS = []
# The devices: interface name -> {"path", "applied", "saved", "version"}.
DEVICES = {}
DENY = [False]


def _packed(address):
    parts = [int(p) for p in address.split('.')]
    # Network byte order read as a little-endian number, as NetworkManager sends it.
    return parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24)


def _connection(name, method, addresses):
    address_data = dbus.Array([], signature='a{sv}')
    legacy = dbus.Array([], signature='au')
    for cidr in addresses:
        address, prefix = cidr.split('/')
        address_data.append(dbus.Dictionary({'address': dbus.String(address),
                                             'prefix': dbus.UInt32(int(prefix))}, signature='sv'))
        legacy.append(dbus.Array([dbus.UInt32(_packed(address)), dbus.UInt32(int(prefix)), dbus.UInt32(0)],
                                 signature='u'))
    return dbus.Dictionary({
        'connection': dbus.Dictionary({'id': dbus.String('Wired ' + name),
                                       'uuid': dbus.String('0000-' + name),
                                       'type': dbus.String('802-3-ethernet'),
                                       'interface-name': dbus.String(name),
                                       'timestamp': dbus.UInt64(1700000000),
                                       'autoconnect': dbus.Boolean(True)}, signature='sv'),
        'ipv4': dbus.Dictionary({'method': dbus.String(method),
                                 'address-data': address_data,
                                 'addresses': legacy,
                                 'dns': dbus.Array([dbus.UInt32(_packed('10.0.0.53'))], signature='u'),
                                 'route-metric': dbus.Int64(-1),
                                 'may-fail': dbus.Boolean(True)}, signature='sv'),
        'ipv6': dbus.Dictionary({'method': dbus.String('auto'),
                                 'addr-gen-mode': dbus.Int32(1)}, signature='sv'),
        '802-3-ethernet': dbus.Dictionary({'mtu': dbus.UInt32(0),
                                           'mac-address': dbus.ByteArray(b'\x78\xdd\x08\xd2\x3d\x43')},
                                          signature='sv'),
    }, signature='sa{sv}')


def _plain(value):
    '''A D-Bus value as plain JSON-able data, with its type kept where it matters.'''
    # Bytes read back from a message come as an array of bytes.
    if isinstance(value, (dbus.ByteArray, bytes)):
        return ['bytes', list(bytes(value))]
    if isinstance(value, dbus.Array) and value.signature == 'y':
        return ['bytes', [int(b) for b in value]]
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return ['b', bool(value)]
    if isinstance(value, (int,)):
        return [type(value).__name__, int(value)]
    return str(value)


def _addresses(applied):
    return ','.join(f"{d['address']}/{int(d['prefix'])}" for d in applied['ipv4'].get('address-data', []))


def _legacy_addresses(applied):
    out = []
    for triple in applied['ipv4'].get('addresses', []):
        n = int(triple[0])
        out.append('%d.%d.%d.%d/%d' % (n & 255, (n >> 8) & 255, (n >> 16) & 255, n >> 24, int(triple[1])))
    return ','.join(out)


def _get_applied(self, flags):
    device = DEVICES[self.iface_name]
    CALLS.append(f'GetAppliedConnection {self.iface_name}')
    if device['applied'] is None:
        raise dbus.exceptions.DBusException('Device is not activated',
                                            name='org.freedesktop.NetworkManager.Device.NotActive')
    return (device['applied'], dbus.UInt64(device['version']))


def _reapply(self, connection, version_id, flags):
    device = DEVICES[self.iface_name]
    CALLS.append(f'Reapply {self.iface_name} version={int(version_id)} flags={int(flags)} '
                 f'addresses={_addresses(connection)} legacy={_legacy_addresses(connection)}')
    if DENY[0]:
        raise dbus.exceptions.DBusException('Not authorized to control networking.',
                                            name='org.freedesktop.NetworkManager.PermissionDenied')
    if version_id != 0 and version_id != device['version']:
        raise dbus.exceptions.DBusException('Reapply failed because device changed',
                                            name='org.freedesktop.NetworkManager.Device.VersionIdMismatch')
    device['applied'] = connection
    device['version'] += 1


def load(mock, parameters):
    stock.load(mock, parameters)
    DENY[0] = bool(parameters.get('deny', False))
    manager = dbusmock.get_object(MANAGER_OBJ)
    active = []
    for index, spec in enumerate(parameters.get('devices', [])):
        name = spec['name']
        connected = spec.get('connected', True)
        path = mock.AddEthernetDevice('dev%d' % index, name, 100 if connected else 30)
        device = dbusmock.get_object(path)
        device.Set(DEVICE_IFACE, 'Managed', dbus.Boolean(spec.get('managed', True)))
        device.iface_name = name
        device.get_applied = _get_applied
        device.reapply = _reapply
        device.AddMethods(DEVICE_IFACE, [
            ('GetAppliedConnection', 'u', 'a{sa{sv}}t', 'ret = self.get_applied(self, args[0])'),
            ('Reapply', 'a{sa{sv}}tu', '', 'self.reapply(self, args[0], args[1], args[2])'),
        ])
        saved = _connection(name, spec.get('method', 'auto'), spec.get('addresses', []))
        DEVICES[name] = {'path': path, 'saved': saved, 'applied': saved if connected else None, 'version': 1}
        if connected:
            active_path = '/org/freedesktop/NetworkManager/ActiveConnection/%d' % index
            mock.AddObject(active_path, ACTIVE_IFACE,
                           {'Devices': dbus.Array([dbus.ObjectPath(path)], signature='o'),
                            'Default': dbus.Boolean(spec.get('default', False)),
                            'Id': dbus.String('Wired ' + name),
                            'State': dbus.UInt32(2)}, [])
            device.Set(DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath(active_path))
            active.append(dbus.ObjectPath(active_path))
    manager.Set(MANAGER_IFACE, 'ActiveConnections', dbus.Array(active, signature='o'))
    # The name is taken before the template loads and calls wait until the
    # main loop runs after it, so from this line on the stand-in answers.
    print('READY', flush=True)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def DeviceCalls(_self):
    '''The device calls received so far.'''
    return dbus.Array(CALLS, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def RunningSettings(_self):
    '''Every device's applied connection (without its version id), as canonical JSON.'''
    return json.dumps({name: _plain(d['applied']) if d['applied'] is not None else None
                       for name, d in DEVICES.items()}, sort_keys=True)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def RunningAddresses(_self):
    '''"eth0=10.1.2.3/16,192.168.1.2/24;..." from address-data, for readable assertions.'''
    return ';'.join(f"{name}={_addresses(d['applied']) if d['applied'] is not None else '-'}"
                    for name, d in sorted(DEVICES.items()))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def SimulateRestart(_self):
    '''A restart of the PC: every device runs its saved connection again.'''
    for d in DEVICES.values():
        if d['applied'] is not None:
            d['applied'] = d['saved']
            d['version'] += 1


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetDeny(_self, deny):
    '''Whether polkit refuses the Reapply from now on.'''
    DENY[0] = bool(deny)
