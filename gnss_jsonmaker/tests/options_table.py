"""The options document as the product's data model lists it, written out by
hand, member by member: the oracle the generated inter.json is compared with.
Python ints stand for JSON integers, floats for JSON numbers with a fraction
or exponent."""


def expected_options(refpos, caster1, caster2, credentials):
    userconfig = {'processmode': 1, 'posmode': 2, 'timestart': 0, 'timeend': 0,
                  'timey1': '', 'timeh1': '', 'timey2': '', 'timeh2': '', 'exsats': ''}
    antpos = {'rovpostype': 1, 'refpostype': 0, 'rovpos1': 0, 'rovpos2': 0, 'rovpos3': 0,
              'refpos1': float(refpos[0]), 'refpos2': float(refpos[1]), 'refpos3': float(refpos[2])}
    snr = '35,35,35,33,33,33,33,33,33'
    global_ = {'timeintf': 0, 'timeintv': 30, 'inputfile4': '', 'inputfile5': '', 'inputfile6': '',
               'inputfilenum': 3, 'outputfile2': './test.txt', 'elmaskpos': 10, 'elmaskar': 0,
               'elmaskhold': 10, 'snrmaskL1': snr, 'snrmaskL2': snr, 'snrmaskL5': snr}
    prcopt = {
        'navsys': 41, 'freq': 2, 'setL2': 2, 'solution': 0, 'sppfilter': 0, 'gpsambres': 3,
        'gloambres': 1, 'bdsambres': 1, 'validthresar': 2.0, 'thresar1': 3, 'thresar2': 0,
        'thresar3': 1e-05, 'thresar4': 0.0001, 'arthresmin': 2, 'arthresmax': 3, 'snrmask_ena1': 1,
        'snrmask_ena2': 1, 'ionoopt': 1, 'tropopt': 1, 'dynamicmodel': 0, 'tidecorr': 0,
        'satephem': 0, 'arlockcnt': 0, 'minfixsats': 6, 'minholdsats': 6, 'mindropsats': 10,
        'varholdamb': 0.001, 'gainholdamb': 0.01, 'arminfix': 5, 'ratiohold': 0, 'frachold': 1,
        'idennumhold': 1, 'outcntresetbias': 5, 'maxagediff': 20, 'ariter': 1, 'armaxiter': 1,
        'numiter': 2, 'rejectgdop': 30, 'rejectthres': [1000, 1000], 'syncsol': 0,
        'codesmooth': 0, 'baselinelen': 0, 'baselinesig': 0, 'posopt1': 0, 'posopt2': 0,
        'posopt3': 0, 'posopt4': 0, 'posopt5': 1, 'posopt6': 0, 'slipthres1': 0.05,
        'slipthres2': 0.5, 'slipthres3': 5, 'slipthres4': 5, 'slipthres5': 0, 'measeratio1': 100,
        'measeratio2': 80, 'measerr2': 0.003, 'measerr3': 0.003, 'measerr4': 0, 'measerr5': 1,
        'stdbias': 30, 'stdiono': 0.03, 'stdtrop': 0.3, 'prnbias': 0.0001, 'prniono': 0.001,
        'prntrop': 0.0001, 'prnaccelh': 10, 'prnaccelv': 10, 'prnpos': 30, 'satclkstab': 5e-12,
        'outputsingle': 0, 'rovantpcv': 0, 'refantpcv': 0, 'rovanttype': '', 'refanttype': '',
        'rovante': 0, 'rovantn': 0, 'rovantu': 0, 'refante': 0, 'refantn': 0, 'refantu': 0,
        'intprefobs': 0, 'sbassat': 0, 'rnxopts1': '', 'rnxopts2': '', 'pppopts': '',
        'timedecimal': 3}
    solopt = {
        'max_std_print_nmea': 500, 'interval_print_nmea': 0.1, 'encode_rtcm_flag': 0,
        'rtcm_msm_id': '1075(1),1125(1),1085(1),1095(1),1020(1),1045(10),1046(10),1006(1)',
        'is_print_nmea': 0, 'geoid_model': 0, 'timesys': 0, 'timeformat': 1, 'timedecimal': 3,
        'latlonformat': 0, 'fieldsep': '', 'outputhead': 1, 'outputopt': 1, 'outputvel': 1,
        'outputatt': 0, 'maxsolstd': 0, 'outputheight': 0, 'outputgeoid': 0, 'solstatic': 0,
        'debugtrace': 0, 'debugstatus': 3, 'debugcpu': 0, 'nmeaintv1': 0, 'nmeaintv2': 0}
    fileopt = {'antpcvfile': '', 'sbascorrfile': '', 'precephfile': '', 'satpcvfile': '',
               'staposfile': '', 'geoiddatafile': '', 'ionofile': '', 'eopfile': '', 'dcbfile': '',
               'blqfile': '', 'netrscorr': 0, 'satclkcorr': 0, 'solstatfile': './static_ppp.txt',
               'tracefile': './trace.txt'}
    navopt = {
        'stropt1': 10000, 'stropt2': 1000, 'stropt3': 100, 'stropt4': 327680, 'stropt5': 30,
        'resetcmd': '', 'maxbaselen': '', 'strformat1': 1, 'strformat2': 1, 'strformat3': 1,
        'strformat4': '', 'strformat5': '', 'strformat6': '', 'strformat7': '', 'strformat8': '',
        'ephselect': 0, 'svrcycle': 1000,
        'strpath11': 'COM1:9600:8:e:1:rts',
        'strpath12': 'username:pwd@' + caster1 + ':2103/ntpoint',
        'strpath13': credentials + '@' + caster2 + ':10080/A123456',
        'strpath14': './rtk.pos', 'strpath15': '', 'strpath16': './rtk.rtcm3',
        'strpath17': './vrs.rtcm3', 'strpath18': '',
        'streamtypes1': 1, 'streamtypes2': 1, 'streamtypes3': 0, 'streamtypes4': 2,
        'streamtypes5': 0, 'streamtypes6': 2, 'streamtypes7': 2, 'streamtypes8': 0,
        'receiveropt1': '', 'receiveropt2': '', 'receiveropt3': '', 'nmeacycle': 5000,
        'nmearequest': 2, 'nmeaposition1': 22.3064705541003, 'nmeaposition2': 114.1797947663,
        'nmeaposition3': 62.1530929040164, 'localdir': './', 'proxyaddr': ''}
    for n in range(1, 9):
        for m in range(1, 4):
            navopt['commands%d%d' % (n, m)] = ''
            navopt['cmdenable%d%d' % (n, m)] = ''
    return {'userconfig': userconfig, 'antpos': antpos, 'global': global_, 'prcopt': prcopt,
            'solopt': solopt, 'fileopt': fileopt, 'navopt': navopt}
