// Watering of the greenhouse beds.
package Irrigation {
    private import Climate::CommandPort;

    part def Valve {
        attribute open : Boolean = false;
    }

    part def MoistureSensor {
        attribute reading : Real;
    }

    part def IrrigationUnit {
        port command : CommandPort;
        part valves : Valve[4];
        part sensors : MoistureSensor[4];
    }
}
