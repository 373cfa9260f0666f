'''Improv props for the bluez5 template of python-dbusmock: a device that advertises the Improv
service (or its service data), with its GATT service and the four Improv characteristics, and a log
of the StartNotify calls in the order they came.

A device given a scenario with ImprovScenario behaves as an Improv prop: it reads every packet
written to its RPC command characteristic (checking the length and the checksum; a bad packet
gets error state 1), logs it with the write type, and answers as its scenario says:
  "ok"          state 2; device information, name and Wi-Fi settings answered, then provisioned
  "button"      state 1 until 300 ms after its state was first read, then as "ok"
  "locked"      state 1 for good (the button is never pressed)
  "wifi-error"  as "ok", but the Wi-Fi settings answered with error state 3
  "fail-write"  every write of the RPC command characteristic fails
  "provisioned" state 4 from the start; a read of the state is echoed as a value change, as
                BlueZ may do; the Wi-Fi settings answered with their result only

Load it after bluez5 with org.freedesktop.DBus.Mock.AddTemplate on "/".
'''

import dbus

from dbusmock import mockobject

MOCK_IFACE = 'org.lumaforge.ImprovMock'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
IMPROV_SERVICE = '00467768-6228-2272-4663-277478268000'
IMPROV_DATA = '00004677-0000-1000-8000-00805f9b34fb'

NOTIFY_LOG = []
SCENARIOS = {}  # device path -> scenario name
WRITES = {}  # device path -> ['<hex> <type>', ...]
DEVICE_INFO = ['Lumen', '2.1.0', 'ESP32-S3', 'mock-prop']


def url_of(device):
    '''Each prop's own address once it has joined: 192.168.4.(20 + the last byte of its MAC), so a
    result that reached the wrong run shows.'''
    return f'http://192.168.4.{20 + int(device.rsplit("_", 1)[1], 16)}'


def load(_mock, _parameters):
    pass


def start_notify(char):
    NOTIFY_LOG.append(str(char.props[CHAR_IFACE]['UUID']))
    char.props[CHAR_IFACE]['Notifying'] = dbus.Boolean(True)


def device_of(char):
    return char.path.rsplit('/', 2)[0]


def set_value(path, value):
    '''Stores the characteristic's value and notifies it, as a subscribed characteristic does.'''
    char = mockobject.objects[path]
    data = dbus.Array([dbus.Byte(b) for b in value], signature='y')
    char.props[CHAR_IFACE]['Value'] = data
    char.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as', [
        CHAR_IFACE, {'Value': dbus.Array(data, signature='y', variant_level=1)}, []])


def char_path(device, digit):
    return f'{device}/service0010/char001{digit}'


def rpc_result(command, strings):
    data = []
    for text in strings:
        raw = list(text.encode())
        data += [len(raw)] + raw
    packet = [command, len(data)] + data
    return packet + [sum(packet) % 256]


def press_button(device):
    set_value(char_path(device, '1'), [2])
    return False  # a GLib timeout that runs once


def read_value(char, _options):
    device = device_of(char)
    scenario = SCENARIOS.get(device)
    value = list(char.props[CHAR_IFACE]['Value'])
    if char.path == char_path(device, '1'):
        if scenario == 'button' and not getattr(char, 'pressing', False):
            char.pressing = True
            from gi.repository import GLib
            GLib.timeout_add(300, press_button, device)
        if scenario == 'provisioned':
            set_value(char.path, value)
    return dbus.Array(value, signature='y')


def answer(device, scenario, packet):
    command = packet[0]
    if command == 3:
        set_value(char_path(device, '4'), rpc_result(3, DEVICE_INFO))
    elif command == 6:
        set_value(char_path(device, '4'), rpc_result(6, []))
    elif command == 1:
        if scenario == 'wifi-error':
            set_value(char_path(device, '1'), [3])
            set_value(char_path(device, '2'), [3])
        elif scenario == 'provisioned':
            set_value(char_path(device, '4'), rpc_result(1, [url_of(device)]))
        else:
            set_value(char_path(device, '1'), [3])
            set_value(char_path(device, '4'), rpc_result(1, [url_of(device)]))
            set_value(char_path(device, '1'), [4])


def write_value(char, value, options):
    device = device_of(char)
    scenario = SCENARIOS.get(device)
    packet = [int(b) for b in value]
    if scenario is None or char.path != char_path(device, '3'):
        char.props[CHAR_IFACE]['Value'] = dbus.Array(value, signature='y')
        return
    WRITES.setdefault(device, []).append(bytes(packet).hex() + ' ' + str(options.get('type', '')))
    if scenario == 'fail-write':
        raise dbus.exceptions.DBusException('Operation failed', name='org.bluez.Error.Failed')
    if len(packet) < 3 or packet[1] != len(packet) - 3 or sum(packet[:-1]) % 256 != packet[-1]:
        set_value(char_path(device, '2'), [1])
        return
    answer(device, scenario, packet)


@dbus.service.method(MOCK_IFACE, in_signature='sssnbays', out_signature='s')
def AddImprovDevice(self, adapter, address, name, rssi, lists_service, service_data, missing):
    '''A device on `adapter`; `name` empty: none. `missing`: the last digit of one Improv
    characteristic to leave out, or empty.'''
    path = self.AddDevice(adapter, address, name)
    device = mockobject.objects[path]
    props = device.props[DEVICE_IFACE]
    if not name:
        del props['Name']
    props['RSSI'] = dbus.Int16(rssi)
    props['UUIDs'] = dbus.Array([IMPROV_SERVICE] if lists_service else [], signature='s')
    data = {IMPROV_DATA: dbus.Array(service_data, signature='y', variant_level=1)} if service_data else {}
    props['ServiceData'] = dbus.Dictionary(data, signature='sv')
    props['ServicesResolved'] = dbus.Boolean(True)

    service = path + '/service0010'
    self.AddObject(service, SERVICE_IFACE, {
        'UUID': dbus.String(IMPROV_SERVICE.upper()),
        'Device': dbus.ObjectPath(path),
        'Primary': dbus.Boolean(True),
    }, [])
    for digit, flags in (('1', ['read', 'notify']), ('2', ['read', 'notify']), ('3', ['write']),
                         ('4', ['read', 'notify'])):
        if digit == missing:
            continue
        char = f'{service}/char001{digit}'
        self.AddObject(char, CHAR_IFACE, {
            'UUID': dbus.String(f'00467768-6228-2272-4663-27747826800{digit}'.upper()),
            'Service': dbus.ObjectPath(service),
            'Value': dbus.Array([], signature='y'),
            'Notifying': dbus.Boolean(False),
            'Flags': dbus.Array(flags, signature='s'),
        }, [
            ('StartNotify', '', '', start_notify),
            ('StopNotify', '', '', ''),
            ('ReadValue', 'a{sv}', 'ay', read_value),
            ('WriteValue', 'aya{sv}', '', write_value),
        ])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='')
def ImprovScenario(_self, device, scenario):
    '''Makes `device` an Improv prop playing `scenario` (see the module text).'''
    SCENARIOS[str(device)] = str(scenario)
    initial = {'button': 1, 'locked': 1, 'provisioned': 4}.get(str(scenario), 2)
    mockobject.objects[char_path(str(device), '1')].props[CHAR_IFACE]['Value'] = dbus.Array(
        [dbus.Byte(initial)], signature='y')


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='as')
def ImprovWrites(_self, device):
    '''The packets written to the RPC command characteristic of `device`, as "<hex> <type>".'''
    return dbus.Array(WRITES.get(str(device), []), signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='b')
def IsConnected(_self, device):
    return dbus.Boolean(getattr(mockobject.objects[str(device)], 'connected', False))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def NotifyLog(_self):
    return dbus.Array(NOTIFY_LOG, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='oy', out_signature='')
def NotifyMany(_self, path, count):
    '''`count` value changes of the characteristic at `path`, values 0, 1, 2, ...'''
    char = mockobject.objects[path]
    for i in range(count):
        char.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as', [
            CHAR_IFACE, {'Value': dbus.Array([dbus.Byte(i)], signature='y', variant_level=1)}, []])
